// agent/permissions/analysis_bridge.h: what the gate adds around the command analysers and the
// rule grammar (agent/permissions/shell/, agent/permissions/rules/): the rule grammar's view of a
// call target and the read-only judgement of one statement with its leading directory change.
// Pure apart from what the analysers read; any thread.
#pragma once

#include "agent/permissions/call_target.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/session.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The rule grammar's form of a call target (a path target carries the touched path).
RuleTarget rule_target_of(const CallTarget& target);

// The read-only judgement of one statement of the session's shell, run in `base`.
bool command_read_only(const PermitSession& session, std::string_view statement, const std::filesystem::path& base);
// The directory a leading `cd` moves into, when it lies in the working directory.
std::optional<std::filesystem::path> posix_cd_prefix_dir(std::string_view statement, const PermitSession& session);
std::optional<std::filesystem::path> ps_cd_prefix_dir(std::string_view statement, const std::filesystem::path& working_dir,
                                                      const std::optional<std::filesystem::path>& home);

} // namespace quarnel::agent
