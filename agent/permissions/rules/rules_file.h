// agent/permissions/rules/rules_file.h: the two permissions.toml files (the person's and the
// project's): their reader, which file may say what, the reload into the session's RuleSet and
// the published summary. The thread that judges the session's calls.
#pragma once

#include "agent/permissions/rule_set.h"
#include "agent/permissions/session.h"
#include "state/settings/permission_mode.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view PERSONAL_RULES_LABEL = "~/.config/quarnel/permissions.toml";
inline constexpr std::string_view PROJECT_RULES_LABEL = ".quarnel/permissions.toml";
inline constexpr std::string_view RULES_FILE_NAME = "permissions.toml";
// A rules file larger than this is not read.
inline constexpr size_t RULES_FILE_MAX_BYTES = 4 * 1024 * 1024;

// One item of the reader: a header, a key with a string or an array of strings, a line that was
// not parsed, or the end.
enum class RulesItemKind : uint8_t { Header, Str, Array, NotParsed, End };
// Where a string or a header stands in the text: [start, end) in bytes.
struct RulesSpan {
    size_t start = 0;
    size_t end = 0;
    bool operator==(const RulesSpan&) const = default;
};
struct RulesItem {
    RulesItemKind kind = RulesItemKind::End;
    std::optional<std::string> project_key; // Header: the key of [project."..."]; none for another section
    std::string key;                        // Str and Array
    std::string text;                       // Str
    std::vector<std::string> items;         // Array
    uint64_t line = 0;                      // NotParsed: 1-based line where the key began
    // NotParsed: an array left open, cut at this line by the next header or key line, which the
    // reader reads next as an item of its own (it never belongs to the open array).
    std::optional<uint64_t> cut_at_line;
    // Header: from its '[' to where the header was read; Str: its string; Array: one per item.
    std::vector<RulesSpan> spans;
};

// The reader's state over one text.
struct RulesReader {
    std::string_view text;
    size_t pos = 0;
    size_t item_start = 0;
    std::string last_key;
    // For an `allow` key whose array was read: whether it held a string, and the positions just
    // after its last string, of its '[' and of its ']'.
    bool allow_has_string = false;
    size_t allow_after_last = 0;
    size_t allow_open = 0;
    size_t allow_close = 0;
};

RulesItem rules_file_next_item(RulesReader& reader);

// Reads a file into `set`. A missing file adds nothing. A file that cannot be read adds a note
// (and the load's first error), so a reload keeps the rules read before. Bytes that are not
// UTF-8 never cost more than what holds them: each such line gets a note (the first error too),
// a string that holds them is skipped and a header that holds them is another project's; the
// rest of the file counts.
void rules_file_load(const std::filesystem::path& file, bool is_project_file, const std::filesystem::path& project,
                     RuleSet& set);
void rules_file_parse(std::string_view text, bool is_project_file, const std::filesystem::path& project, RuleSet& set);
// The same over a text whose `unreadable` spans stand for bytes that were not UTF-8.
void rules_file_parse(std::string_view text, bool is_project_file, const std::filesystem::path& project, RuleSet& set,
                      const std::vector<RulesSpan>& unreadable);

// The bit index of a checker domain word (exact lower-case names: exfiltration 0 ... scope 7);
// none for `allow` and anything else.
std::optional<uint8_t> checker_domain_parse(std::string_view word);

// The section key names the project (both normalised for comparison).
bool project_section_matches(std::string_view section_key, const std::filesystem::path& project);

// "loaded rules (...)" with the deny, ask and allow lists.
std::string rules_summary_text(const RuleSet& set);
void rules_summary_publish(PermitSharedState& shared, const RuleSet& set);

// Reloads the rules when the session has none yet or a reload was asked for, installs them, and
// answers the session's effective mode.
state::PermissionMode permit_rules_reload(PermitSession& session);

} // namespace quarnel::agent
