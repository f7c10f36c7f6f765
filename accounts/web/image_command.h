// accounts/web/image_command.h: the image command as the terminal UI runs it; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::state {
struct Settings;
}

namespace quarnel::accounts {

// Runs one image command line in the working directory and gives its outcome text.
// FIXME: image generation arrives with the web and images subsystem.
Result<std::string> image_command_run(std::string_view line, const state::Settings& settings,
                                      const std::optional<std::filesystem::path>& config_dir,
                                      const std::filesystem::path& working_dir);

} // namespace quarnel::accounts
