// accounts/image/image_answers.h: reading the synchronous image answers, the OpenAI-style images
// answer and Gemini's generateContent answer, in one pass without a tree; pure, any thread.
#pragma once

#include "accounts/image/image_providers.h"

#include <expected>

namespace quarnel::accounts {

inline constexpr std::string_view TEXT_IMAGES_MALFORMED = "malformed image response JSON";
inline constexpr std::string_view TEXT_GEMINI_MALFORMED = "malformed Gemini image response JSON";
// The price of an image token when an answer gives tokens but no cost: 30 dollars a million.
inline constexpr uint64_t IMAGE_TOKEN_PICOS = 30000000;

struct ImageAnswer {
    std::vector<ImageSource> sources; // in the answer's order
    std::optional<uint64_t> cost;     // units of 1e-12 dollar
    std::optional<std::string> note;  // revised prompts, or the model's text
};

// `data[]` with `b64_json`, `url` (an address or a data URL) and `revised_prompt`, and `usage`
// with `cost` or `output_tokens_details.image_tokens`. Values of another JSON type than the
// one read count as absent.
std::expected<ImageAnswer, std::string_view> image_answer_read_images(std::string_view body);

// `candidates[].content.parts[]` with `text` and `inlineData`/`inline_data` `data`; no cost.
std::expected<ImageAnswer, std::string_view> image_answer_read_gemini(std::string_view body);

} // namespace quarnel::accounts
