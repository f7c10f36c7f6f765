// accounts/image/image_requests.h: each image provider's request (address, headers, JSON body)
// for one generation; pure functions, any thread.
#pragma once

#include "accounts/image/image_providers.h"
#include "accounts/web/image_provider_set.h"

#include <optional>
#include <span>
#include <utility>

namespace quarnel::accounts {

// `Content-Type` JSON, then `Authorization` "Bearer " + the key.
ai::http::HeaderList image_json_headers(std::string_view key);

// "WxH" (split at the first "x", else "X"): two decimal numbers, each with one optional "+".
std::optional<std::pair<uint64_t, uint64_t>> image_size_parse(std::string_view size);

// The base address of an entry: its own when present and not empty, else the kind's built-in
// one; every trailing "/" removed.
std::string image_base_address(const ImageProviderCandidate& entry);

// Gemini generateContent (google, agent-platform); a leading "models/" of the model is dropped.
ImageHttpRequest image_request_gemini(const ImageProviderCandidate& entry, std::string_view model,
                                      const ImageRequest& request, std::span<const ImageInput> inputs);
// The OpenAI-compatible images API (orcarouter, recraft, custom); `edits` lets inputs or a mask
// take the edits path and be sent (custom only).
ImageHttpRequest image_request_openai_compatible(const ImageProviderCandidate& entry, std::string_view model,
                                                 const ImageRequest& request, std::span<const ImageInput> inputs,
                                                 const std::optional<ImageInput>& mask, bool edits);
ImageHttpRequest image_request_bfl(const ImageProviderCandidate& entry, std::string_view model,
                                   const ImageRequest& request, std::span<const ImageInput> inputs);
ImageHttpRequest image_request_fal(const ImageProviderCandidate& entry, std::string_view model,
                                   const ImageRequest& request, std::span<const ImageInput> inputs);
ImageHttpRequest image_request_replicate(const ImageProviderCandidate& entry, std::string_view model,
                                         const ImageRequest& request, std::span<const ImageInput> inputs);

// The request of any kind, by the entry's kind.
ImageHttpRequest image_request_build(const ImageProviderCandidate& entry, std::string_view model,
                                     const ImageRequest& request, std::span<const ImageInput> inputs,
                                     const std::optional<ImageInput>& mask);

} // namespace quarnel::accounts
