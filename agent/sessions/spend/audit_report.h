// agent/sessions/spend/audit_report.h: the journal audit shown to the person (a short report in
// English or Russian) and handed to a model as the telemetry of a retrospective improvement
// turn (always English, the report fenced so that journal text cannot pose as instructions).
// Pure, any thread.
#pragma once

#include "agent/sessions/spend/audit_scan.h"

#include <string>
#include <string_view>

namespace quarnel::agent {

// ≥1M "2.50M", ≥10k "12k", ≥1k "1.5k", else the plain count.
std::string format_token_count(double count);

std::string audit_report_body(const AuditSummary& summary, bool russian);
// The report in the interface language (Russian when it is and the thread translates).
std::string audit_report_render(const AuditSummary& summary);
// The report in English whatever the interface language.
std::string audit_report_english(const AuditSummary& summary);
// The report as one JSON object (no newline), for scripts: every figure the text shows and the
// lists in the report's order.
std::string audit_report_json(const AuditSummary& summary, std::string_view project_dir);
std::string audit_prompt_text(const AuditSummary& summary, std::string_view focus);

} // namespace quarnel::agent
