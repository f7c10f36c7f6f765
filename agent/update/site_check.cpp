// agent/update/site_check.cpp: release check placeholder until the self-update subsystem exists.
#include "agent/update/site_check.h"

namespace quarnel::agent {

Result<UpdateOutcome> site_update_check(const std::string&, const std::optional<InstallPaths>&,
                                        const ReleaseCheckFlags&) {
    return std::unexpected(Error::not_available("the release check"));
}

} // namespace quarnel::agent
