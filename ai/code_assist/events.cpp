/*
 * Splits each streamed event into bodies for a consumer and facts kept beside them.
 * code_assist_unwrap_event updates the trace id and credit counts, then hands over the response,
 * error and usage in that order. The facts gather across events in one CodeAssistStreamFacts and
 * reach the session through code_assist_store_facts. A failed HTTP status goes through
 * code_assist_status_error instead, which replaces the raw body with a short message.
 */
#include "ai/code_assist/events.h"

#include <limits>

#include "ai/http/error_body.h"
#include "ai/http/message.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/white_space.h"

namespace quarnel::ai::code_assist {

namespace {


bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Optional sign and at least one decimal digit, nothing else, within int64.
std::optional<int64_t> signed_decimal(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated as a negative number so that the smallest int64 fits.
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Checked before multiplying, as signed overflow is undefined. With value
        // -922337203685477580 the digit 8 gives exactly the smallest int64, while 9 moves the
        // bound to -922337203685477579 and is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The smallest int64 has no positive counterpart, so 9223372036854775808 without a minus sign
    // is out of range.
    if (value == std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return -value;
}

int64_t saturating_add(int64_t a, int64_t b)
{
    int64_t sum = 0;
    // Only operands of the same sign can overflow, so the sign of b tells which end to stop at.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

std::optional<std::string_view> non_empty_member(std::string_view object, std::string_view key)
{
    auto raw = http::json_member_raw(object, key);
    if (!raw || raw->empty())
        return std::nullopt;
    return raw;
}

void append_error_event(std::string_view data, std::string_view error, std::string& out)
{
    // The first reason from the details takes precedence; the plain status field serves only when
    // that leaves nothing.
    std::string status;
    if (auto details = http::json_member_raw(error, "details")) {
        http::ErrorDetails read = http::error_details_read(*details);
        if (!read.reasons.empty())
            status = read.reasons.front();
    }
    if (status.empty())
        if (auto raw = http::json_member_raw(error, "status"))
            status = http::json_string_read(*raw).value_or("");

    // The whole event is tried first, then the error's own message; with neither, the body carries
    // an empty string.
    std::optional<std::string> message = http::error_body_message(data);
    if (!message)
        if (auto raw = http::json_member_raw(error, "message"))
            message = http::json_text_clean(*raw);

    out.append("{\"error\":{\"status\":\"");
    json::jsonw_escape_str(out, status);
    out.append("\",\"message\":\"");
    json::jsonw_escape_str(out, message.value_or(""));
    out.append("\"}}");
}

} // namespace

std::optional<int64_t> json_int_read(std::string_view raw)
{
    json::JsonReader reader(raw);
    if (reader.peek() == '"') {
        auto text = http::json_string_read(raw);
        if (!text)
            return std::nullopt;
        return signed_decimal(text::trim_unicode_white_space(*text));
    }
    auto value = json::json_read_i64(reader);
    if (!value || reader.peek() != -1)
        return std::nullopt;
    return *value;
}

std::optional<int64_t> credits_value_read(std::string_view raw)
{
    if (auto whole = json_int_read(raw))
        return whole;
    json::JsonReader reader(raw);
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return std::nullopt;
    // Stays empty until an amount is read, so an empty array gives no value rather than 0.
    // [{"creditAmount": "5"}, {"credit_amount": 3}, {}] gives 8, and a broken tail keeps the sum
    // so far.
    std::optional<int64_t> total;
    for (;;) {
        auto more = json::json_array_has_next(reader);
        if (!more || !*more)
            break;
        auto element = json::json_read_raw_value(reader);
        if (!element)
            break;
        auto amount = http::json_member_raw(*element, "creditAmount");
        if (!amount)
            amount = http::json_member_raw(*element, "credit_amount");
        if (!amount)
            continue;
        if (auto value = json_int_read(*amount))
            total = saturating_add(total.value_or(0), *value);
    }
    return total;
}

// The data must not view scratch, which is rewritten while the error and usage still point into
// data. One event can call the consumer up to three times, and a body built in scratch lasts only
// until the next one.
void code_assist_unwrap_event(std::string_view data, CodeAssistStreamFacts& facts, std::string& scratch,
                              const CodeAssistConsumer& consumer)
{
    // A field that is absent or unreadable leaves the fact from an earlier event in place.
    if (auto raw = http::json_member_raw(data, "traceId"))
        if (auto text = http::json_string_read(*raw))
            if (auto id = http::trace_id_check(*text))
                facts.trace_id = std::string(*id);
    if (auto raw = http::json_member_raw(data, "consumedCredits"))
        if (auto value = credits_value_read(*raw))
            facts.consumed_credits = value;
    if (auto raw = http::json_member_raw(data, "remainingCredits"))
        if (auto value = credits_value_read(*raw))
            facts.remaining_credits = value;

    if (auto response = non_empty_member(data, "response"))
        consumer(*response);
    if (auto error = non_empty_member(data, "error")) {
        scratch.clear();
        append_error_event(data, *error, scratch);
        consumer(scratch);
    }
    if (auto usage = non_empty_member(data, "usageMetadata")) {
        scratch.assign("{\"usageMetadata\":").append(*usage).push_back('}');
        consumer(scratch);
    }
}

// All three are replaced together, so a stream without credits or a trace id clears what the
// previous one left.
void code_assist_store_facts(CodeAssistSession& session, CodeAssistStreamFacts facts)
{
    session.last_consumed_credits = facts.consumed_credits;
    session.last_remaining_credits = facts.remaining_credits;
    session.last_trace_id = std::move(facts.trace_id);
}

http::TransportError code_assist_status_error(http::TransportError error, const http::HttpClient& client)
{
    if (error.kind != http::TransportErrorKind::HttpStatus)
        return error;
    std::string text;
    if (auto message = http::error_body_message(error.text)) {
        text = std::move(*message);
    } else {
        // The patterns are lower case to match this copy. The incomplete envelope is tested first,
        // so it wins over a 502 in the same body.
        const std::string lower = http::ascii_lower(error.text);
        if (contains(lower, "incomplete envelope: unexpected eof"))
            text = "incomplete envelope: unexpected EOF";
        else if (contains(lower, "502 bad gateway") || contains(lower, "502: bad gateway") ||
                 contains(lower, "http 502") || contains(lower, "status 502"))
            text = "502 Bad Gateway";
        else
            text = http::TEXT_CLOUD_CODE_FAILED;
    }
    http::error_append_trace(text, client.trace_id, client.trace_link);
    error.text = std::move(text);
    return error;
}

} // namespace quarnel::ai::code_assist
