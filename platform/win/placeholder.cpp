// Replaced by the system services.
