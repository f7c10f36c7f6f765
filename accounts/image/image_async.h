// accounts/image/image_async.h: the image jobs that answer by polling (BFL, fal, Replicate):
// submitted, polled every half second until they end or the deadline passes, then downloaded.
// Blocking, on the generating thread; the cancel flag is read around every wait.
#pragma once

#include "accounts/image/image_http.h"

#include <span>

namespace quarnel::accounts {

inline constexpr std::chrono::milliseconds IMAGE_POLL_INTERVAL{500};
inline constexpr std::string_view TEXT_POLL_TIMED_OUT = "image generation timed out while polling";

struct FalAnswer {
    std::vector<std::string> images;
    std::optional<std::string> status_url;
    std::optional<std::string> response_url;
};

// Nothing when the next poll may go ahead after a wait of at most half a second, else why not.
std::optional<std::string> image_poll_wait(ImageDeadline deadline, const ImageCancel& cancel);

// fal's answer: the "url" of each object of "images" and of "image", and the status addresses.
std::expected<FalAnswer, std::string> fal_answer_read(std::string_view body);

// The job of a BFL, fal or Replicate entry to its end: the images, without cost or note.
std::expected<ImageGenResult, std::string> image_generate_async(const ImageProviderCandidate& entry,
                                                                std::string_view model, const ImageRequest& request,
                                                                std::span<const ImageInput> inputs,
                                                                ImageDeadline deadline, const ImageCancel& cancel);

} // namespace quarnel::accounts
