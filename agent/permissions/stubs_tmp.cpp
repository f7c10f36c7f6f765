// Placeholders until each module is filled in; every one answers the conservative value.
#include "agent/permissions/rules/foreign_code.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/rules/rule_suggest.h"
#include "agent/permissions/rules/rules_file.h"
#include "agent/permissions/rules/rules_writer.h"
#include "agent/permissions/rules/ssh_host_rules.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/read_only_classifier.h"
#include "agent/permissions/shell/read_only_programs.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "agent/permissions/shell/ssh_call_preview.h"

namespace quarnel::agent {


// With no split, write_place_note takes the whole command text as a single statement.
std::optional<std::vector<std::string>> ps_split_statements(std::string_view) { return std::nullopt; }
// Without words powershell_targets returns no targets, so a PowerShell command gets no write note.
std::optional<std::vector<std::string>> ps_split_words(std::string_view) { return std::nullopt; }
// The word comes back with its case and any path kept, so it equals a lower-case name such as
// `tee` only when spelled exactly so.
std::string command_key(std::string_view word) { return std::string(word); }
bool has_provider_prefix(std::string_view) { return true; }
bool ps_has_unjudged_construct(std::string_view) { return true; }
bool ps_keeps_location(std::string_view) { return false; }
// Gives no rest even when the first path does lie below the second.
std::optional<std::filesystem::path> path_rest_below(const std::filesystem::path&, const std::filesystem::path&)
{
    return std::nullopt;
}




} // namespace quarnel::agent
