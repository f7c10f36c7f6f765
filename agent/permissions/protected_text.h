// agent/permissions/protected_text.h: whether a shell command's text may reach the protected set
// (the configuration directory, keys, the project's permission file, skills and workflows, git's
// internals); pure apart from the session it reads, any thread.
#pragma once

#include "agent/permissions/call_target.h"
#include "agent/permissions/session.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// False for every kind but "bash" and every target but a command. Errs towards true. The
// command runs in `working_dir`, the session's when none is given.
bool command_touches_protected(const PermitSession& session, std::string_view kind, const CallTarget& target,
                               const std::filesystem::path* working_dir = nullptr);

// The command writes git's configuration or names `.git`.
bool command_writes_git_config(std::string_view command);
// The lower-cased text holds both "appdata" and "quarnel".
bool command_names_appdata_config(std::string_view command);

// The pieces of `text` between separators (white space and ; & | ( ) < > ` = :); may be empty.
std::vector<std::string_view> command_word_splitter(std::string_view text);

std::string word_expand_known_roots(std::string_view word, const std::optional<std::string>& home,
                                    const std::optional<std::string>& config_base);
struct WildcardWord {
    std::string pattern;
    bool rooted_at_unknown = false;
};
WildcardWord word_wildcard_unknown_vars(std::string_view word);
std::vector<std::string> path_components_lexical(std::string_view text);

enum class MatchDepth : uint8_t { NoMatch, Ancestor, Inside };
MatchDepth glob_components_match(const std::vector<std::string>& word, const std::vector<std::string>& protected_dir);

} // namespace quarnel::agent
