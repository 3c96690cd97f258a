// A library for the LoadLibraryA tests: which copy was loaded shows in the
// value it answers.
extern "C" __attribute__((visibility("default"))) int TolvaneProbe() { return PROBE_VALUE; }
