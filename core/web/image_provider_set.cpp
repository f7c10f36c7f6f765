/*
 * Gives an empty set when the choice is Off and a not_available error for any other kind; the
 * unnamed parameters are not read.
 */
#include "core/web/image_provider_set.h"

namespace quarnel::core {

Result<ImageProviderSet> image_providers_collect(const EnvSource&, std::span<const AuthEntry>,
                                                 const ImageProviders& image, const std::optional<std::string>&)
{
    if (image.kind == ListChoiceKind::Off)
        return ImageProviderSet{};
    return std::unexpected(Error::not_available("image providers"));
}

} // namespace quarnel::core
