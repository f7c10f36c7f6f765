// lean/audit_report.h: an audit's report as text for a person (header in the UI language) and as
// one compact JSON object for programs. Any thread.
#pragma once

#include "lean/audit.h"

#include <string>
#include <vector>

namespace quarnel::lean {

std::string lean_audit_report_render(const std::vector<SessionAudit>& sessions);
std::string lean_audit_report_json(const std::vector<SessionAudit>& sessions);
// No session counts a sorry, custom-axiom or failed declaration.
bool lean_audit_passed(const std::vector<SessionAudit>& sessions);

} // namespace quarnel::lean
