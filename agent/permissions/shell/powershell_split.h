// agent/permissions/shell/powershell_split.h: the scanners of PowerShell command text: statements,
// words, command keys and the constructs that cannot be judged without running the code.
// PowerShell is only read here, never run. Pure, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// The statements and pipeline elements of a line, trimmed; none for what cannot be delimited
// (a call operator, a block, a subexpression, a here-string, an open quote) or no statement.
std::optional<std::vector<std::string>> ps_split_statements(std::string_view text);
// The words of one statement, quotes removed; none for blocks, subexpressions and escapes.
std::optional<std::vector<std::string>> ps_split_words(std::string_view statement);
// The lower-case file name of a command word without a trailing ".exe".
std::string command_key(std::string_view word);
// `env:PATH`, `HKLM:\x`: a ':' after at least two ASCII letters, digits or '_'.
bool has_provider_prefix(std::string_view word);
// The text holds a variable, subexpression, block, call operator, static member access, input
// redirection or array subexpression.
bool ps_has_unjudged_construct(std::string_view text);
// No statement changes the location or runs code in the current scope.
bool ps_keeps_location(std::string_view text);
// The rest of `path` below `base`, component by component; none when it is not below.
std::optional<std::filesystem::path> path_rest_below(const std::filesystem::path& path, const std::filesystem::path& base);

} // namespace quarnel::agent
