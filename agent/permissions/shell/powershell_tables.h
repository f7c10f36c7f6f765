// agent/permissions/shell/powershell_tables.h: which PowerShell statements only read: the keys
// that never do, the external programs and their read-only forms, the file-reading cmdlets with
// their accepted parameters, and the formatting and query cmdlets. Pure, any thread; the path
// tests come in as predicates that carry their directories.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

// Whether a path argument lies where the statement may read (resolved against its base).
using PathInside = std::function<bool(std::string_view argument)>;

// The keys refused before any table is consulted.
bool ps_never_read_only(std::string_view key);

// External programs run from PowerShell (`git`, `rg`, `gh`, version queries...).
bool program_read_only(std::string_view first_word, std::string_view key, std::span<const std::string> arguments,
                       const PathInside& inside);
// The file cmdlets. `inside` admits the working and the temporary directory, `inside_working`
// only the working directory (for a change of location).
bool file_cmdlet_read_only(std::string_view key, std::span<const std::string> arguments, const PathInside& inside,
                           const PathInside& inside_working);
bool format_cmdlet_read_only(std::string_view key, std::span<const std::string> arguments);

// The parameter names a `Get-ChildItem` may carry (the listing fallback uses them too).
inline constexpr std::string_view GET_CHILDITEM_PARAMS =
    "-path -literalpath -filter -include -exclude -recurse -depth -force -name -file -directory -hidden -attributes "
    "-erroraction -ea";

bool cmdlet_params_ok(std::span<const std::string> arguments, std::string_view params, const PathInside& inside);
// The part before the first ':' equals one of the space-separated names, ASCII case ignored.
bool param_in_list(std::string_view argument, std::string_view names);
bool format_params_ok(std::span<const std::string> arguments, std::string_view switches, std::string_view values,
                      bool positional_allowed, bool relaxed);
bool plain_value_ok(std::string_view value, bool relaxed);
std::optional<std::string> location_target_arg(std::span<const std::string> arguments);
bool where_args_ok(std::span<const std::string> arguments);
bool args_paths_inside(std::span<const std::string> arguments, const PathInside& inside);

} // namespace quarnel::agent
