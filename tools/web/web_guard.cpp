// tools/web/web_guard.cpp: the credential guard of the web tools.
#include "tools/web/web_guard.h"

#include "ai/secrets.h"
#include "text/hex.h"
#include "text/percent_encode.h"
#include "text/utf8.h"

namespace quarnel::tools {
namespace {

// Decoding rounds after the check of the text as given. A text that still changes after them is
// refused: it is encoded deeper than anything a person writes, which is how a key would hide.
constexpr int GUARD_DECODE_ROUNDS = 8;

constexpr std::string_view REFUSAL = "web: refusing a query or URL containing credentials";


} // namespace

std::optional<std::string> web_refuse_leaking_query(std::string_view given)
{
    std::string text(given);
    for (int round = 0;; ++round) {
        if (ai::text_has_secret_material(text))
            return std::string(REFUSAL);
        if (text.find('%') == std::string::npos)
            return std::nullopt;
        std::string decoded = text::utf8_lossy(text::url_percent_decode_lenient(text));
        if (decoded == text)
            return std::nullopt;
        if (round == GUARD_DECODE_ROUNDS)
            return std::string(REFUSAL);
        text = std::move(decoded);
    }
}

} // namespace quarnel::tools
