// agent/permissions/rules/rule_grammar.h: the grammar of a permission rule `tool(pattern)`, the
// wildcard and path matching of its pattern, and the search of the allow list for the rule that
// covers a call. Pure apart from the caller's harmless test; the thread that judges calls.
#pragma once

#include "agent/permissions/rule_set.h"
#include "agent/permissions/session.h"
#include "state/settings/permission_mode.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// What a rule's pattern is matched against: the call's target as the permission layer sees it.
// The gate fills it from its CallTarget.
enum class RuleTargetKind : uint8_t { Command, Path, Mcp, SubagentType, Web, None };
struct RuleTarget {
    RuleTargetKind kind = RuleTargetKind::None;
    std::string text;            // Command: the line; Mcp: "server:tool"; SubagentType; Web: the host
    std::filesystem::path path;  // Path: the touched path
};

// Whether one simple command needs no permission when run in `dir` (the read-only judgement
// the gate passes in).
using HarmlessTest = std::function<bool(std::string_view command, const std::filesystem::path& dir)>;

// `tool(pattern)` or a bare `tool` (pattern `*`); none for anything else.
std::optional<PermissionRule> rule_parse(std::string_view text, RuleOrigin origin);

// `*` matches any run; everything else itself; the whole text must be covered. A pattern ending
// in " *" also covers the text without that tail (`git status *` covers `git status`).
bool rule_pattern_match(std::string_view pattern, std::string_view text);
// The same without the second try for a trailing " *".
bool rule_wildcard_match(std::string_view pattern, std::string_view text);

// A non-command target against a pattern.
bool rule_matches_target(const PermitSession& session, std::string_view pattern, std::string_view arguments,
                         const RuleTarget& target);

// One entry of a command line's command list against a `bash` pattern (ssh host rules decide
// alone for their form).
bool rule_matches_command(std::string_view pattern, std::string_view command, std::string_view line,
                          const std::filesystem::path& working_dir);

// No sub-shell, group or directory change, and nothing run indirectly.
bool command_line_is_plain(std::string_view line);

// The first allow rule that covers the call, or none. `rule_tool` is the call's rule tool name.
// For a command line, the directory its commands run in when they keep to one
// (`leading_cd_dir` answers the target of a leading `cd`, when it stays in the work area).
std::optional<PermissionRule> allow_rule_find(
    const PermitSession& session, std::span<const PermissionRule> allow, std::string_view rule_tool,
    std::string_view arguments, const RuleTarget& target, state::PermissionMode mode, const HarmlessTest& harmless,
    const std::function<std::optional<std::filesystem::path>(std::string_view command)>& leading_cd_dir = {});

// `path` relative to `base` after both are normalised for comparison; none when outside.
std::optional<std::string> path_relative_to(const std::filesystem::path& path, const std::filesystem::path& base);
// One text per path for comparisons: '\' turned into '/', a drive letter lower-cased, the root as
// '/', repeated and trailing separators dropped; "." and ".." kept as written, other letters'
// case kept.
std::string path_normalize_for_compare(std::string_view path);

bool string_lists_equal(std::span<const std::string_view> a, std::span<const std::string_view> b);
bool model_id_has_prefix(std::span<const std::string_view> prefixes, std::string_view model_id);

} // namespace quarnel::agent
