// Replaced by the toolkit.
