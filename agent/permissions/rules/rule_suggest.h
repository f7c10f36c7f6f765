// agent/permissions/rules/rule_suggest.h: the rule a permission question offers to remember for
// a call: general enough for its obvious repeats (a subcommand with other arguments, a harmless
// program with other operands, other files of a directory), and for a command that changes
// something with no subcommand, only the call itself; never a broad grant of foreign code or of
// the project's or home's parents. Pure apart from the caller's harmless test; any thread.
#pragma once

#include "agent/permissions/rules/rule_grammar.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// `harmless` judges one simple command (in the working directory).
std::optional<std::string> rule_suggest_for_call(std::string_view rule_tool, const RuleTarget& target,
                                                 const std::filesystem::path& working_dir,
                                                 const std::optional<std::filesystem::path>& home_dir,
                                                 const std::function<bool(std::string_view command)>& harmless);

} // namespace quarnel::agent
