// The one compiled copy of std::string's members that the precompiled header declares (std.h).
#include "std.h"

template class std::basic_string<char>;
