/*
 * Tells the ship actions that need GitHub from those that do not, and words the refusal.
 */
#include "tools/git/git_report.h"

namespace quarnel::tools::git {

bool ship_needs_github(const ShipAction& action)
{
    return !std::holds_alternative<ShipCommit>(action) && !std::holds_alternative<ShipPush>(action)
           && !std::holds_alternative<ShipBranch>(action);
}

std::string gh_unavailable_text(const ShipAction& action)
{
    return std::string(ship_label(action)) + ": gh is not on PATH, or github = \"off\"";
}

} // namespace quarnel::tools::git
