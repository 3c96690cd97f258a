// Exclusive mouse capture tests.
