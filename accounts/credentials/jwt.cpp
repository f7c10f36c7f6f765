// accounts/credentials/jwt.cpp: the JWT payload and its e-mail claim.
#include "accounts/credentials/jwt.h"

#include "json/reader.h"
#include "text/base64.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <cstdint>

namespace quarnel::accounts {

namespace {

// The top-level string member `name` of a JSON object text; none when the text is no object.
std::optional<std::string> top_level_string(std::string_view text, std::string_view name)
{
    json::JsonReader reader(text);
    std::optional<std::string> found;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (found || !json::json_key_equals(key, name) || reader.peek() != '"')
            return json::json_skip_value(reader);
        auto raw = json::json_read_string(reader);
        if (!raw)
            return std::unexpected(raw.error());
        std::string value;
        if (json::json_unescape_into(raw->bytes, value))
            found = std::move(value);
        return {};
    });
    return walked ? found : std::nullopt;
}

} // namespace

std::optional<std::string> jwt_payload_decode(std::string_view token)
{
    const size_t first = token.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string_view segment = token.substr(first + 1);
    segment = segment.substr(0, segment.find('.'));
    // Whatever follows padding is not part of the claims.
    std::expected<std::string, text::Base64Fault> out = text::base64_decode_lenient(segment.substr(0, segment.find('=')),
                                                                                      text::Base64Digits::url_only);
    if (!out)
        return std::nullopt;
    return std::move(*out);
}

bool email_address_looks_valid(std::string_view value)
{
    if (value.size() > 254)
        return false;
    const size_t at = value.find('@');
    if (at == std::string_view::npos || at == 0 || value.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view domain = value.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || value.ends_with('.'))
        return false;
    if (!text::utf8_is_valid(value))
        return false;
    for (size_t i = 0; i < value.size();) {
        const text::Utf8Step step = text::utf8_decode_at(value, i);
        i += step.length;
        const char32_t c = step.code_point;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || text::is_unicode_white_space(c))
            return false;
    }
    return true;
}

std::optional<std::string> jwt_email_claim(std::string_view token)
{
    const auto payload = jwt_payload_decode(token);
    if (!payload)
        return std::nullopt;
    for (const std::string_view claim : {"email", "preferred_username", "upn"}) {
        auto value = top_level_string(*payload, claim);
        if (value && email_address_looks_valid(*value))
            return value;
    }
    return std::nullopt;
}

} // namespace quarnel::accounts
