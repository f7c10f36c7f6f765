// ai/code_assist/events.h: the Cloud Code Assist stream unwrapped for the Gemini decoder, the
// credit and trace facts it reports, and the service's status errors worded for the person;
// pure apart from the values passed in, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/code_assist/session.h"
#include "ai/http/client.h"
#include "ai/http/transport_error.h"

namespace quarnel::ai::code_assist {

// What the events of one exchange said about credits and tracing.
struct CodeAssistStreamFacts {
    std::optional<int64_t> consumed_credits;
    std::optional<int64_t> remaining_credits;
    std::optional<std::string> trace_id;

    bool operator==(const CodeAssistStreamFacts&) const = default;
};

// Receives one piece of Gemini generateContent JSON per call.
using CodeAssistConsumer = std::function<void(std::string_view)>;

// A raw JSON value read as a signed 64-bit integer: a JSON integer, or a string holding an
// optional sign and decimal digits (trimmed). Nothing for anything else or on overflow.
std::optional<int64_t> json_int_read(std::string_view raw);

// A credit count: an integer as json_int_read reads it, or an array of objects whose
// "creditAmount" (else "credit_amount") amounts are summed, clamped to the 64-bit range.
// Nothing when no amount was readable.
std::optional<int64_t> credits_value_read(std::string_view raw);

// One event's data: notes its trace id and credits in `facts`, then hands the consumer, as
// separate calls and in this order, the "response" object, an {"error":{"status","message"}}
// object rewritten from the "error" member, and {"usageMetadata":...}, each only when the event
// has that member. `scratch` is reused for the texts built here.
void code_assist_unwrap_event(std::string_view data, CodeAssistStreamFacts& facts, std::string& scratch,
                              const CodeAssistConsumer& consumer);

// After an exchange, whether it succeeded or not: the facts become the session's.
void code_assist_store_facts(CodeAssistSession& session, CodeAssistStreamFacts facts);

// An HttpStatus error from the service with its body replaced by one line for the person
// (the body's own error message, a recognised gateway failure, else "Cloud Code Assist request
// failed") and the answer's trace id and link appended. Other errors come back unchanged.
http::TransportError code_assist_status_error(http::TransportError error, const http::HttpClient& client);

} // namespace quarnel::ai::code_assist
