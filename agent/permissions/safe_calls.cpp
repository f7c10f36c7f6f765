#include "agent/permissions/safe_calls.h"

namespace quarnel::agent {

platform::Installed<SpillDirTest> SPILL_DIR_TEST;

bool call_safe_by_construction(const PermitSession&, std::string_view, const CallTarget&, state::PermissionMode)
{
    return false;
}

bool find_call_inside(const PermitSession&, const std::filesystem::path&)
{
    return false;
}

} // namespace quarnel::agent
