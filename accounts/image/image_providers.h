// accounts/image/image_providers.h: the built-in image providers and the records of one image
// generation: its options, input images, provider request and result; plain values, any thread.
#pragma once

#include "ai/http/deadline.h"
#include "ai/http/message.h"
#include "state/settings/image_providers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::accounts {

using ImageProviderKind = state::ImageProviderKind;

// How a provider's request is written and its answer read.
enum class ImageRequestFormat : uint8_t {
    Gemini,
    OpenRouter,
    OpenAi,
    Xai,
    DashScope,
    Zhipu,
    OpenAiCompatible,
    Together,
    Bfl,
    Fal,
    Replicate,
};
enum class ImageAnswerKind : uint8_t { GeminiReader, ImagesReader, Asynchronous };

struct ImageProviderRow {
    ImageProviderKind kind;
    std::string_view name;
    std::string_view key_variable; // empty for custom
    std::string_view default_model;
    std::string_view base; // https; empty for custom: the account's own
    ImageRequestFormat format;
    ImageAnswerKind answer;
};

// fal's own domain name: its second provider name and the word of its error texts.
inline constexpr std::string_view FAL_DOMAIN = "fal.ai";

// The row of a kind; the custom row for None.
const ImageProviderRow& image_provider_row(ImageProviderKind kind);

// The options of one generation as the request builders read them. An optional text that is
// present but empty counts as absent.
struct ImageRequest {
    std::string prompt;
    std::optional<std::string> size;
    std::optional<std::string> aspect;
    std::optional<std::string> quality;
    std::optional<std::string> output_format;
    std::optional<std::string> background;
    uint8_t count = 1; // 1 to 4; a provider field is written only above 1
};

// One input image: its standard Base64 and its media type (png, jpeg, gif or webp).
struct ImageInput {
    std::string base64;
    std::string mime_type;
    bool operator==(const ImageInput&) const = default;
};
// "data:" + the media type + ";base64," + the Base64 text.
std::string image_input_data_url(const ImageInput& input);

struct ImageHttpRequest {
    std::string address;
    ai::http::HeaderList headers;
    std::string body;
};

// Image bytes, or an http(s) address to download them from.
struct ImageAddress {
    std::string url;
    bool operator==(const ImageAddress&) const = default;
};
using ImageSource = std::variant<std::string, ImageAddress>;

struct ImageGenResult {
    std::optional<uint64_t> cost; // units of 1e-12 dollar
    std::vector<std::string> images;
    std::optional<std::string> note;
};

using ImageCancel = ai::http::SharedFlag;
inline bool image_cancelled(const ImageCancel& cancel) { return cancel && cancel->load(); }

// The error of a run without any configured provider; the skipped OAuth accounts are named
// when there are any. In Russian where the person's language is.
std::string image_no_provider_message(const std::vector<std::string>& skipped);

} // namespace quarnel::accounts
