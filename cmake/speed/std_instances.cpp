// The one compiled copy of the standard members that the precompiled header declares (std.h).
#include "std.h"

QUARNEL_STD_INSTANCES()
