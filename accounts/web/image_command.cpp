// accounts/web/image_command.cpp: image command placeholder until image generation exists.
#include "accounts/web/image_command.h"

namespace quarnel::accounts {

Result<std::string> image_command_run(std::string_view, const state::Settings&, const std::optional<std::filesystem::path>&,
                                      const std::filesystem::path&) {
    return std::unexpected(Error::not_available("image generation"));
}

} // namespace quarnel::accounts
