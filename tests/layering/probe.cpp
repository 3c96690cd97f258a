// Compiled as one of the program's modules would be: PROBE_HEADER must be
// found (public headers) or must not be (every other header of platform/).
#include PROBE_HEADER

int TolvaneLayeringProbe() { return 0; }
