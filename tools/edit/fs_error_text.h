// tools/edit/fs_error_text.h: the fixed text the model reads for each file-tool error; pure, any
// thread.
#pragma once

#include "tools/edit/near_match.h"
#include "tools/fsutil/fs_error.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The engine's own Io texts beside the checked open's.
inline constexpr std::string_view FS_TEMP_NAMES_TAKEN = "every name for the temporary file is taken";
inline constexpr std::string_view FS_LINK_SWAPPED = "the symbolic link was swapped between the check and the write; nothing is written";

// The text for the model, the path as the tool received it in front. `report` goes with
// OldNotFound: where the file resembles `old` most, when anything does.
std::string fs_error_text(const FsError& error, std::string_view path,
                          const std::optional<NearReport>& report = std::nullopt);

} // namespace quarnel::tools
