#include "agent/permissions/containment.h"

namespace quarnel::agent {

bool never(std::string_view)
{
    return false;
}

} // namespace quarnel::agent
