// The runtime's objects count their references with the program's own
// RefCounted base and are held through ComRef (see win/comref.h).
#pragma once

#include "win/comref.h"
