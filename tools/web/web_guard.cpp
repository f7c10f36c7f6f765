// tools/web/web_guard.cpp: the credential guard of the web tools.
#include "tools/web/web_guard.h"

#include "ai/secrets.h"
#include "text/hex.h"
#include "text/utf8.h"

namespace quarnel::tools {
namespace {

// Decoding rounds after the check of the text as given. A text that still changes after them is
// refused: it is encoded deeper than anything a person writes, which is how a key would hide.
constexpr int GUARD_DECODE_ROUNDS = 8;

constexpr std::string_view REFUSAL = "web: refusing a query or URL containing credentials";

// The text with every "%XX" decoded; any other "%" stays as it is, so a bad escape next to a
// good one cannot stop the decoding of the good one.
std::string percent_decode_lenient(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = text::hex_digit_value(text[i + 1]);
            const int low = text::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

} // namespace

std::optional<std::string> web_refuse_leaking_query(std::string_view given)
{
    std::string text(given);
    for (int round = 0;; ++round) {
        if (ai::text_has_secret_material(text))
            return std::string(REFUSAL);
        if (text.find('%') == std::string::npos)
            return std::nullopt;
        std::string decoded = text::utf8_lossy(percent_decode_lenient(text));
        if (decoded == text)
            return std::nullopt;
        if (round == GUARD_DECODE_ROUNDS)
            return std::string(REFUSAL);
        text = std::move(decoded);
    }
}

} // namespace quarnel::tools
