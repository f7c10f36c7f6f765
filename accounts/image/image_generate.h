// accounts/image/image_generate.h: one image generation through one provider: its request
// built and sent, its answer read and the images it names downloaded; the polling providers'
// jobs run to their end. Blocking; another thread may set the cancel flag.
#pragma once

#include "accounts/image/image_providers.h"
#include "accounts/web/image_provider_set.h"

#include <chrono>
#include <expected>
#include <span>

namespace quarnel::accounts {

// The request and the polling share this time; downloads have their own.
inline constexpr std::chrono::seconds IMAGE_GENERATION_TIME{180};

// The images of one call, in the answer's order, with the cost and note the answer gave. An
// answer without images is no error here.
std::expected<ImageGenResult, std::string> image_generate(const ImageProviderCandidate& entry, std::string_view model,
                                                          const ImageRequest& request,
                                                          std::span<const ImageInput> inputs,
                                                          const std::optional<ImageInput>& mask,
                                                          const ImageCancel& cancel);

} // namespace quarnel::accounts
