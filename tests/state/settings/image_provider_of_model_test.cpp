// The image provider a model text names.
#include "state/settings/image_providers.h"

#include <gtest/gtest.h>

namespace {

using quarnel::state::image_provider_of_model;
using quarnel::state::ImageProviderKind;

TEST(ImageProviderOfModel, TheProviderWordOrTheCustomRest)
{
    // The word before the first slash decides, trimmed and in any case, and it may stand alone as
    // in "xai". After "custom/" the next word is looked up instead, so custom/replicate/model
    // gives Replicate. An unknown or empty word gives None.
    const struct {
        const char* text;
        ImageProviderKind kind;
    } cases[] = {
        {"OpenAI/gpt-image-1", ImageProviderKind::OpenAi},
        {"  fal/flux-pro ", ImageProviderKind::Fal},
        {"xai", ImageProviderKind::Xai},
        {"custom/replicate/model", ImageProviderKind::Replicate},
        {"custom/nobody/model", ImageProviderKind::None},
        {"custom/", ImageProviderKind::None},
        {"mystery/model", ImageProviderKind::None},
        {"", ImageProviderKind::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_provider_of_model(c.text), c.kind) << c.text;
}

} // namespace
