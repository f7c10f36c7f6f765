// tests/ai/content_json_peer.h: request bodies checked by Python's json module, strictly.
#pragma once

#include "ai/content_block.h"

#include <memory>
#include <string>
#include <string_view>

namespace quarnel::ai::test {

// Fails the calling test unless Python's json reads `body` as one object with no repeated
// member names and no NaN or Infinity. Answers Python's compact re-dump of the body
// (separators "," and ":", UTF-8 kept), so callers can compare it with their own text.
std::string python_json_check(std::string_view body);

inline AttachmentBytes bytes_of(std::string text)
{
    return std::make_shared<const std::string>(std::move(text));
}

} // namespace quarnel::ai::test
