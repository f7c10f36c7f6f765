// tools/web/page_checks.cpp: page judgements and the fetch result.
#include "tools/web/page_checks.h"

#include "text/ascii.h"
#include "text/byte_order_mark.h"
#include "text/dates.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <cstdio>

namespace quarnel::tools::web {
namespace {

// Counted in bytes, unlike HTML_SNIFF_CHARS, which counts decoded characters.
constexpr size_t WALLED_BODY_MAX = 1200;
constexpr size_t HTML_SNIFF_CHARS = 128;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

} // namespace

std::optional<std::string> web_fetch_check_deadline(const CancelFlag& cancel, WebDeadline deadline)
{
    // An empty flag means that the call cannot be cancelled; only the deadline then applies.
    if (cancel && cancel->load())
        return std::string("web_fetch cancelled");
    if (std::chrono::steady_clock::now() >= deadline)
        return std::string("web_fetch deadline exceeded");
    return std::nullopt;
}

bool web_body_is_binary(std::string_view body)
{
    if (body.starts_with("%PDF-"))
        return true;
    if (body.size() >= 4 && (body.starts_with("PK\x03\x04") || body.starts_with("\x89PNG")))
        return true;
    if (body.size() >= 3 && body.starts_with("\xFF\xD8\xFF"))
        return true;
    for (const char ch : body) {
        // Where `char` is signed, bytes from 0x80 up would be negative and pass for control bytes;
        // the cast keeps UTF-8 text from being judged binary.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r')
            return true;
    }
    return false;
}

std::expected<std::string, std::string> web_page_text_decode(std::string_view body)
{
    // The limit is on the raw bytes, before invalid sequences are replaced.
    if (body.size() > WEB_PAGE_MAX_BYTES)
        return std::unexpected(std::string("Page text exceeds the 8 MiB read limit"));
    std::string out = text::utf8_lossy(body);
    // The mark is three bytes long in UTF-8; a second one would stay.
    if (out.starts_with(text::UTF8_BYTE_ORDER_MARK))
        out.erase(0, 3);
    return out;
}

bool web_text_looks_like_html(std::string_view text)
{
    // White space and byte-order marks are passed over in any order and number before the first
    // character that counts.
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            ++i;
        } else if (text.substr(i).starts_with(text::UTF8_BYTE_ORDER_MARK)) {
            i += 3;
        } else {
            break;
        }
    }
    std::string head;
    // Copies whole decoded steps and stops early when the text is shorter than the limit.
    for (size_t n = 0; i < text.size() && n < HTML_SNIFF_CHARS; ++n) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        head.append(text.substr(i, step.length));
        i += step.length;
    }
    head = text::ascii_lower(head);
    // Most entries lack the ">" so that attributes may follow, as in `<body class=...`. "<p>" has
    // it, which keeps `<pre>` and `<path>` from matching. Entries must be lower case, like `head`.
    static constexpr auto STARTS = text::pack_texts([] {
        return std::array<std::string_view, 7>{"<!doctype html", "<html", "<head", "<body", "<title", "<div", "<p>"};
    });
    for (const std::string_view start : STARTS)
        if (head.starts_with(start))
            return true;
    return false;
}

bool web_page_is_walled(std::string_view title, std::string_view body)
{
    // A long page counts as content even if it quotes the phrases below, as an article about
    // browser checks might.
    if (body.size() > WALLED_BODY_MAX)
        return false;
    const std::string lower_title = text::ascii_lower(title);
    const std::string t(text::trim_unicode_white_space(lower_title));
    const std::string b = text::ascii_lower(body);
    if (t == "just a moment..." || t == "just a moment\u2026" || t == "attention required! | cloudflare"
        || t == "robot or human?")
        return true;
    // This title alone is not enough; the body has to confirm it with one of the phrases.
    if (t == "access denied"
        && (contains(b, "you don't have permission") || contains(b, "you do not have permission")
            || contains(b, "request blocked")))
        return true;
    if (contains(b, "checking your browser before accessing") || contains(b, "performing security verification"))
        return true;
    // Either phrase could stand in an ordinary short page, so both are required.
    if (contains(b, "verify you are human") && contains(b, "cloudflare"))
        return true;
    return contains(b, "enable javascript and cookies to continue") && contains(lower_title, "moment");
}

bool web_page_is_script_placeholder(std::string_view body)
{
    // The whole trimmed text has to match, so "Loading... Welcome" counts as content.
    const std::string b = text::ascii_lower(text::trim_unicode_white_space(body));
    return b.empty() || b == "loading" || b == "loading..." || b == "loading\u2026" || b == "please enable javascript"
           || b == "you need to enable javascript to run this app.";
}

WebResult web_fetch_result_build(std::string_view url, std::string_view title, std::string_view text,
                                 std::optional<std::string_view> service)
{
    // A title of nothing but white space counts as missing. The heading serves both the answer's
    // first line and the result item.
    const std::string heading(text::trim_unicode_white_space(title).empty() ? url : title);
    const auto now = std::chrono::system_clock::now();
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const text::CivilDate day = text::civil_from_time(seconds);
    char date[32];
    // Pads month and day to two digits, so March is written 03.
    std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(day.year), day.month, day.day);
    WebResult result;
    result.answer = heading + "\nRetrieved " + date;
    if (service)
        result.answer.append(" via ").append(*service);
    result.answer.append(" (retrieval date, not publication date).\n\n").append(text);
    result.items.push_back(WebResultItem{heading, std::string(url), {}, std::nullopt});
    // With a service the field keeps its default, because 0 would claim that the call was free.
    if (!service)
        result.cost = 0;
    return result;
}

} // namespace quarnel::tools::web
