// tools/web/web_guard.cpp: the credential guard of the web tools.
#include "tools/web/web_guard.h"

#include "ai/secrets.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace quarnel::tools {
namespace {

constexpr int GUARD_CHECKS = 3;

// The text with every "%XX" decoded; none when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = text::hex_digit_value(text[i + 1]);
        const int low = text::hex_digit_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

} // namespace

std::optional<std::string> web_refuse_leaking_query(std::string_view given)
{
    std::string text(given);
    for (int check = 1;; ++check) {
        if (ai::text_has_secret_material(text))
            return std::string("web: refusing a query or URL containing credentials");
        if (text.find('%') == std::string::npos || check == GUARD_CHECKS)
            return std::nullopt;
        std::optional<std::string> decoded = percent_decode(text);
        if (!decoded)
            return std::nullopt;
        text = text::utf8_lossy(*decoded);
    }
}

} // namespace quarnel::tools
