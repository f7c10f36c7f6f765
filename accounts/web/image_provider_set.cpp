#include "accounts/web/image_provider_set.h"

namespace quarnel::accounts {

Result<ImageProviderSet> image_providers_collect(const state::EnvSource&, std::span<const AuthEntry>,
                                                 const state::ImageProviders& image, const std::optional<std::string>&)
{
    if (image.kind == state::ListChoiceKind::Off)
        return ImageProviderSet{};
    return std::unexpected(Error::not_available("image providers"));
}

} // namespace quarnel::accounts
