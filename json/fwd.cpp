#include "json/fwd.h"
