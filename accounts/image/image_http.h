// accounts/image/image_http.h: every HTTP exchange of image generation: the POST of a request,
// the GET of a polling address and the download of images. The entry's name begins every
// error text and its key never shows in one. Blocking, on the generating thread; another
// thread may set the cancel flag, which is read before each request.
#pragma once

#include "accounts/image/image_providers.h"
#include "accounts/web/image_provider_set.h"

#include <chrono>
#include <expected>
#include <utility>

namespace quarnel::accounts {

using ImageDeadline = std::chrono::steady_clock::time_point;
using ImageHeader = std::pair<std::string, std::string>;

inline constexpr uint64_t IMAGE_ANSWER_LIMIT = 33554432;   // 32 MiB: a POST's or a poll's answer
inline constexpr uint64_t IMAGE_DOWNLOAD_LIMIT = 20971520; // 20 MiB: one downloaded image
inline constexpr std::chrono::seconds IMAGE_DOWNLOAD_TIME{60};
inline constexpr int IMAGE_DOWNLOAD_REDIRECTS = 3;
inline constexpr size_t IMAGE_ERROR_BODY_BYTES = 240;

inline constexpr std::string_view TEXT_IMAGE_CANCELLED = "image generation cancelled";
inline constexpr std::string_view TEXT_DOWNLOAD_CANCELLED = "image download cancelled";
inline constexpr std::string_view TEXT_NOT_HTTPS = "refused non-HTTPS image download URL";

using ImageResult = std::expected<std::string, std::string>;

// Every occurrence of the key replaced by "[redacted]"; an empty key hides nothing.
std::string image_key_hidden(std::string_view text, std::string_view key);

// The body of a 2xx answer to the request, sent within the time left until the deadline.
ImageResult image_http_post(const ImageHttpRequest& request, const ImageProviderCandidate& entry,
                            ImageDeadline deadline, const ImageCancel& cancel);
// The same for a GET of a polling address with the given headers.
ImageResult image_http_poll(std::string_view address, const ai::http::HeaderList& headers,
                            const ImageProviderCandidate& entry, ImageDeadline deadline, const ImageCancel& cancel);
// One image by its https address, following at most three redirects, 60 seconds a request.
ImageResult image_download(std::string_view address, const std::optional<ImageHeader>& extra,
                           const ImageProviderCandidate& entry, const ImageCancel& cancel);
// The images of the addresses in order; the first failure is the result.
std::expected<std::vector<std::string>, std::string> image_download_all(const std::vector<std::string>& addresses,
                                                                        const std::optional<ImageHeader>& extra,
                                                                        const ImageProviderCandidate& entry,
                                                                        const ImageCancel& cancel);

// One line of a provider's error answer: `error` (a string, or an object's `message`), else a
// top-level `message`, else the whole body; white space collapsed, the key hidden, at most 240
// bytes and "…". The key is hidden before the cut, which could otherwise leave a part of it.
std::string provider_error_body_text(std::string_view body, std::string_view key = {});

} // namespace quarnel::accounts
