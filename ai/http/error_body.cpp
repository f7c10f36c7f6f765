/*
 * Turns a JSON error body from a server into one line of text for the terminal. error_body_message
 * cuts out the "error" object, gathers message, status and details from it, and joins them,
 * leaving out additions the message already contains. The readers work on raw slices of the body:
 * json_member_raw finds a member, and json_string_read decodes it before any check is made. Nearly
 * all failures are silent, so a malformed or unexpected part is dropped and the rest is still
 * used. Limits on bytes, elements, reasons and URLs bound the work and the output.
 */
#include "ai/http/error_body.h"

#include <algorithm>

#include "ai/http/message.h"
#include "json/reader.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::http {

namespace {

std::string_view skip_json_space(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && json::json_is_whitespace(text[i]))
        ++i;
    return text.substr(i);
}

bool error_body_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_reason_code(std::string_view code)
{
    // Only short codes of capitals, digits and underscores pass, so free text cannot slip in as a
    // reason.
    if (code.empty() || code.size() > 64)
        return false;
    return std::all_of(code.begin(), code.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_trace_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_';
}

void reason_add(ErrorDetails& details, std::string_view raw)
{
    const auto text = json_string_read(raw);
    if (!text)
        return;
    const std::string_view code = text::trim_unicode_white_space(*text);
    if (!is_reason_code(code))
        return;
    // Repeated codes are kept once, in order of first appearance. The limit on their number is
    // enforced by error_details_read, not here.
    if (std::find(details.reasons.begin(), details.reasons.end(), code) == details.reasons.end())
        details.reasons.emplace_back(code);
}

void delay_take(ErrorDetails& details, std::string_view object, std::string_view name)
{
    // The first delay that can be read wins, so the order of calls sets the priority: an element's
    // own "retryDelay" comes before those in its metadata. A value that cannot be read leaves the
    // place free for a later one.
    if (details.delay)
        return;
    if (const auto raw = json_member_raw(object, name))
        if (auto text = error_delay_read(*raw))
            details.delay = ErrorDelay{name, std::move(*text)};
}

void metadata_read(ErrorDetails& details, std::string_view metadata)
{
    static constexpr auto URL_KEYS = text::pack_texts([] {
        return std::to_array<std::string_view>(
            {"validation_url", "validationUrl", "verification_url", "verificationUrl", "appeal_url", "appealUrl"});
    });
    // The order of the keys matters when space is short, because error_url_add ignores URLs once
    // ERROR_MAX_URLS is reached.
    for (const auto key : URL_KEYS)
        if (const auto raw = json_member_raw(metadata, key))
            error_url_add(details.urls, *raw);
    // A message that is empty after cleaning leaves this unset, so a later element can still
    // supply one.
    if (!details.ui_message)
        if (const auto raw = json_member_raw(metadata, "uiMessage"))
            details.ui_message = json_text_clean(*raw);
    delay_take(details, metadata, "quotaResetDelay");
    delay_take(details, metadata, "retryDelay");
}

void links_read(ErrorDetails& details, std::string_view links)
{
    json::JsonReader reader(links);
    if (!json::json_begin_array(reader))
        return;
    // Elements without a usable URL count towards the limit too, so a long array cannot keep the
    // loop busy.
    for (size_t n = 0; n < ERROR_LINKS_MAX_ELEMENTS && details.urls.size() < ERROR_MAX_URLS; ++n) {
        const auto more = json::json_array_has_next(reader);
        if (!more || !*more)
            return;
        const auto element = json::json_read_raw_value(reader);
        if (!element)
            return;
        if (const auto url = json_member_raw(*element, "url"))
            error_url_add(details.urls, *url);
    }
}

} // namespace

// The result is a view into text, which must outlive it. Only the top level is searched, since the
// values of other keys are skipped whole, and with duplicate keys the first one wins. A syntax
// error before the key gives the same answer as a missing key.
std::optional<std::string_view> json_member_raw(std::string_view text, std::string_view key)
{
    json::JsonReader reader(text);
    if (!json::json_begin_object(reader))
        return std::nullopt;
    while (true) {
        const auto next = json::json_next_key(reader);
        if (!next || !*next)
            return std::nullopt;
        if ((*next)->bytes == key) {
            const auto value = json::json_read_raw_value(reader);
            if (!value)
                return std::nullopt;
            return *value;
        }
        if (!json::json_skip_value(reader))
            return std::nullopt;
    }
}

std::optional<int64_t> json_member_integer(std::string_view text, std::string_view key)
{
    const std::optional<std::string_view> raw = json_member_raw(text, key);
    if (!raw)
        return std::nullopt;
    json::JsonReader reader(*raw);
    const json::JsonResult<int64_t> value = json::json_read_i64(reader);
    return value ? std::optional<int64_t>(*value) : std::nullopt;
}

std::optional<std::string> json_string_read(std::string_view raw)
{
    raw = skip_json_space(raw);
    if (raw.empty() || raw.front() != '"')
        return std::nullopt;
    size_t i = 1;
    // A backslash takes the next character with it, so an escaped quote does not end the string:
    // in "a\"b" the scan goes from index 2 to 4 and stops at the quote at 5.
    while (i < raw.size() && raw[i] != '"')
        i += raw[i] == '\\' ? 2 : 1;
    // Covers a missing closing quote and also a backslash at the very end, where the step of two
    // goes past the end.
    if (i >= raw.size())
        return std::nullopt;
    std::string out;
    if (!json::json_unescape_into(raw.substr(1, i - 1), out) || !text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

std::optional<std::string> json_text_clean(std::string_view raw)
{
    const auto text = json_string_read(raw);
    if (!text)
        return std::nullopt;
    std::string clean;
    text::push_flat_safe_text(*text, clean, ERROR_TEXT_MAX_CHARS);
    // Trimmed after cleaning, so text with nothing but white space left counts as absent.
    const std::string_view trimmed = text::trim_unicode_white_space(clean);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> error_delay_read(std::string_view raw)
{
    const auto text = json_string_read(raw);
    if (!text)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*text);
    // The parsed duration serves only as a check; the server's own wording is returned and later
    // shown.
    if (trimmed.empty() || trimmed.size() > 32 || !duration_text_seconds(trimmed))
        return std::nullopt;
    return std::string(trimmed);
}

// Returns a trimmed view into the argument, so callers copy it before the source goes away. The
// scheme must be in lower case.
std::optional<std::string_view> https_url_check(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    static constexpr std::string_view SCHEME = "https://";
    if (!text.starts_with(SCHEME))
        return std::nullopt;
    const std::string_view rest = text.substr(SCHEME.size());
    if (rest.empty() || rest.front() == '#' || rest.front() == '/' || rest.front() == '?')
        return std::nullopt;
    size_t chars = 0;
    // Counts code points, not bytes, so the limit below is the same for non-ASCII URLs. A space or
    // a character unsafe for a terminal rejects the whole URL instead of being removed, as a
    // changed link could lead somewhere else.
    for (size_t i = 0; i < text.size(); ++chars) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        if (!step.valid || step.code_point == ' ' || text::code_point_is_terminal_unsafe(step.code_point))
            return std::nullopt;
        i += step.length;
    }
    if (chars > HTTPS_URL_MAX_CHARS)
        return std::nullopt;
    return text;
}

void error_url_add(std::vector<std::string>& urls, std::string_view raw)
{
    if (urls.size() >= ERROR_MAX_URLS)
        return;
    const auto text = json_string_read(raw);
    if (!text)
        return;
    const auto url = https_url_check(*text);
    // Compared after decoding and trimming, so two spellings of the same string in JSON are stored
    // once.
    if (url && std::find(urls.begin(), urls.end(), *url) == urls.end())
        urls.emplace_back(*url);
}

ErrorDetails error_details_read(std::string_view raw)
{
    ErrorDetails details;
    json::JsonReader reader(raw);
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return details;
    for (size_t n = 0; n < ERROR_DETAILS_MAX_ELEMENTS; ++n) {
        const auto more = json::json_array_has_next(reader);
        // A break, not a failure: what earlier elements gave is kept when the array ends or turns
        // out malformed.
        if (!more || !*more)
            break;
        const auto element = json::json_read_raw_value(reader);
        if (!element)
            break;
        // Past the limit only the reasons are skipped; delays and links of later elements are
        // still read.
        if (details.reasons.size() < ERROR_MAX_REASONS)
            if (const auto reason = json_member_raw(*element, "reason"))
                reason_add(details, *reason);
        delay_take(details, *element, "retryDelay");
        if (const auto metadata = json_member_raw(*element, "metadata"))
            metadata_read(details, *metadata);
        if (const auto links = json_member_raw(*element, "links"))
            links_read(details, *links);
    }
    return details;
}

std::optional<std::string> error_body_message(std::string_view body)
{
    if (body.size() > ERROR_BODY_MAX_BYTES)
        return std::nullopt;
    const auto error = json_member_raw(body, "error");
    // The value of "error" must be an object. A body such as {"error":"text"} gives no message
    // here.
    if (!error || skip_json_space(*error).starts_with('{') == false)
        return std::nullopt;

    std::string message;
    if (const auto raw = json_member_raw(*error, "message"))
        message = json_text_clean(*raw).value_or("");
    std::string status;
    if (const auto raw = json_member_raw(*error, "status"))
        status = json_string_read(*raw).value_or("");
    ErrorDetails details;
    if (const auto raw = json_member_raw(*error, "details"))
        details = error_details_read(*raw);

    // The server's user-facing text stands in for a missing message, or follows it unless the
    // message already contains it.
    if (details.ui_message) {
        if (message.empty())
            message = *details.ui_message;
        else if (!error_body_contains(message, *details.ui_message))
            message.append(" \xE2\x80\x94 ").append(*details.ui_message);
    }
    if (message.empty()) {
        // A status, a URL or a reason is enough to build a line on the general text. A delay alone
        // is not, and gives no result.
        if (status.empty() && details.urls.empty() && details.reasons.empty())
            return std::nullopt;
        message = TEXT_CLOUD_CODE_FAILED;
    }
    for (const auto& reason : details.reasons) {
        // With a URL to show, this code adds nothing the reader needs; without one it stays, as
        // the only hint at what is required.
        if (reason == "VALIDATION_REQUIRED" && !details.urls.empty())
            continue;
        if (!error_body_contains(message, reason))
            message.append(" [").append(reason).append("]");
    }
    // With message "Quota hit", status "EXHAUSTED", reason "RATE_LIMIT" and a retryDelay of 5s,
    // the finished line is "EXHAUSTED: Quota hit [RATE_LIMIT] (retryDelay=5s)".
    if (details.delay && !error_body_contains(message, details.delay->text))
        message.append(" (").append(details.delay->name).append("=").append(details.delay->text).append(")");
    for (const auto& url : details.urls)
        if (!error_body_contains(message, url))
            message.append(" ").append(url);

    // The status is outside text too; the whole line is made safe once more so that no
    // part of it can carry a control sequence to the terminal.
    std::string line = status.empty() ? std::move(message) : status + ": " + message;
    std::string safe;
    safe.reserve(line.size());
    text::push_flat_safe_text(line, safe);
    return safe;
}

std::optional<std::string_view> trace_id_check(std::string_view text)
{
    const std::string_view id = text::trim_unicode_white_space(text);
    if (id.empty() || id.size() > 128 || !std::all_of(id.begin(), id.end(), is_trace_char))
        return std::nullopt;
    return id;
}

// Adds to text in place. Both values are checked here, so callers can pass them as received; one
// that fails its check, or already stands in the text, is left out without an error.
void error_append_trace(std::string& text, std::optional<std::string_view> trace_id,
                        std::optional<std::string_view> trace_link)
{
    if (trace_id)
        if (const auto id = trace_id_check(*trace_id); id && !error_body_contains(text, *id))
            text.append(" (trace=").append(*id).append(")");
    if (trace_link)
        if (const auto link = https_url_check(*trace_link); link && !error_body_contains(text, *link))
            text.append(" ").append(*link);
}

} // namespace quarnel::ai::http
