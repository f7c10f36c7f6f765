// agent/agy/session.cpp: the delegated turn: reading the request, the child, agy's records, the
// answer's events, the tool steps and the failure mapping.
#include "agent/agy/session.h"

#include "accounts/agy/token_file.h"
#include "accounts/usage/backend_usability.h"
#include <algorithm>
#include <charconv>
#include <array>
#include <atomic>
#include <thread>
#include <limits>

#include "agent/agy/redact.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent::agy {

namespace {

using Clock = std::chrono::steady_clock;

// A turn ends with DeadlineExceeded after 300 seconds without a record that counts as activity, or
// 1800 seconds after its start. A caller's own limit can shorten both but not lengthen them, since
// agy_turn_send takes the smaller value.
constexpr auto IDLE_LIMIT = std::chrono::seconds(300);
constexpr auto TURN_LIMIT = std::chrono::seconds(1800);
// The longest single wait for a line in turn_run, so the stop flags and the time limits are looked
// at again about every 20 ms while the child is silent.
constexpr auto LOOP_WAIT = std::chrono::milliseconds(20);
// Counted in decoded bytes of the session's answer, not in the escaped bytes that arrive; an
// answer of exactly this size still passes.
constexpr size_t ANSWER_CAP = 8388608;
constexpr size_t OUTPUT_HEAD_BYTES = 512;
// For ASCII text three full lines come to 480 characters, three cut marks of 3 bytes and two line
// feeds, 491 bytes, which stays within the head's 512.
constexpr size_t OUTPUT_LINE_CHARS = 160;

AgyFailure fail(AgyErrorCode code) { return AgyFailure{code, {}, {}}; }
std::unexpected<AgyFailure> fail_now(AgyErrorCode code) { return std::unexpected(fail(code)); }

uint64_t now_seconds() { return platform::unix_time_millis() / 1000; }

bool stop_set(const AgySession& session)
{
    return ai::http::flag_is_set(session.stop_exchange) || ai::http::flag_is_set(session.stop_session);
}

// ---- records -------------------------------------------------------------------------------

struct Payload {
    // An absent member and a null one look the same here: payload_read passes over null before it
    // stores anything, so both leave the field empty.
    std::optional<std::string> conversation_id;
    std::optional<std::string> model;
    std::optional<std::string> state;
    std::optional<std::string> step_type;
    std::optional<std::string> tool_name;
    std::optional<std::string> status;
    std::optional<std::string> finished_reason;
    std::optional<std::string> response;
    std::optional<std::string_view> text_delta; // the raw body of the string
    std::optional<std::string> error;           // decoded string, or the raw JSON text
    std::optional<uint64_t> num_turns;
    std::optional<uint64_t> step_index;
    // Like text_delta, these are views of raw JSON inside the record's line, so a Payload must not
    // outlive the line it was parsed from. turn_run keeps the line alive until record_apply has
    // returned.
    std::optional<std::string_view> duration;
    std::optional<std::string_view> tool_info;
    std::optional<std::string_view> subagent_info;
    std::optional<std::array<uint64_t, 4>> usage; // input, output, cache read, thinking
};

// The event's name and the payload's name are kept apart because the parser does not compare them;
// record_apply refuses a record where they differ.
struct Record {
    std::string event;
    std::optional<std::string> conversation_id;
    std::optional<std::string> error;
    bool has_payload = false;
    std::string payload_name;
    Payload payload;
};

using Parsed = std::expected<Record, AgyFailure>;

std::expected<std::string, AgyFailure> string_value(json::JsonReader& reader)
{
    auto raw = json::json_read_string(reader);
    if (!raw)
        return fail_now(AgyErrorCode::InvalidStream);
    std::string out;
    // Without a backslash the bytes already are the text and are copied as they stand. With one,
    // the strict unescape decides, and a bad escape makes the record invalid.
    if (raw->has_backslash) {
        if (!json::json_unescape_strict_into(raw->bytes, out))
            return fail_now(AgyErrorCode::InvalidStream);
    } else {
        out.assign(raw->bytes);
    }
    return out;
}

std::expected<uint64_t, AgyFailure> count_value(json::JsonReader& reader)
{
    // Read as a signed number so that a negative count is noticed: -1 makes the record invalid
    // instead of turning into a huge unsigned value.
    auto value = json::json_read_i64(reader);
    if (!value || *value < 0)
        return fail_now(AgyErrorCode::InvalidStream);
    return static_cast<uint64_t>(*value);
}

// Reads a string, or keeps any other value's raw text (the error members).
std::expected<std::string, AgyFailure> error_value(json::JsonReader& reader)
{
    if (reader.peek() == '"')
        return string_value(reader);
    auto raw = json::json_read_raw_value(reader);
    if (!raw)
        return fail_now(AgyErrorCode::InvalidStream);
    return std::string(*raw);
}

// Reads the token counts of one usage object. A count that is missing stays 0, so
// {"input_tokens":5} gives 5, 0, 0, 0. An object with no known count, such as {} or one holding
// nulls alone, gives no usage at all, which answer_close treats differently from zeros.
std::expected<std::optional<std::array<uint64_t, 4>>, AgyFailure> usage_read(json::JsonReader& reader)
{
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return fail_now(AgyErrorCode::InvalidStream);
    std::array<uint64_t, 4> counts{};
    std::array<bool, 4> seen{};
    bool present = false;
    // The order here fixes the index of each count: answer_close writes them out by position, and
    // thinking_step_emit takes output from 1 and thinking from 3.
    constexpr auto NAMES = text::pack_texts([] {
        return std::array<std::string_view, 4>{"input_tokens", "output_tokens", "cache_read_tokens", "thinking_tokens"};
    });
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return fail_now(AgyErrorCode::InvalidStream);
        if (!*key)
            break;
        // In JSON a value starting with n can only be null, and null counts as absent. This comes
        // before the duplicate check, so a null followed by a number for the same name is
        // accepted, while two numbers are not.
        if (reader.peek() == 'n') {
            if (!json::json_read_null(reader))
                return fail_now(AgyErrorCode::InvalidStream);
            continue;
        }
        bool known = false;
        for (size_t i = 0; i < NAMES.size(); ++i) {
            if (!json::json_key_equals(**key, NAMES[i]))
                continue;
            known = true;
            if (seen[i])
                return fail_now(AgyErrorCode::InvalidStream);
            seen[i] = true;
            counts[i] = QUARNEL_TRY(count_value(reader));
            present = true;
        }
        if (known)
            continue;
        // The total must be a valid count but is not stored. It still marks the usage as present,
        // so an object with a total alone gives four zeros rather than no usage.
        if (json::json_key_equals(**key, "total_tokens")) {
            (void)QUARNEL_TRY(count_value(reader));
            present = true;
        } else if (!json::json_skip_value(reader)) {
            return fail_now(AgyErrorCode::InvalidStream);
        }
    }
    if (!present)
        return std::nullopt;
    return counts;
}

// Reads one payload object into p. The kind is the record's event name, found beforehand by
// record_parse, and it decides which optional members are read: a step_index inside a result is
// skipped like an unknown member, whatever its value.
std::expected<void, AgyFailure> payload_read(json::JsonReader& reader, std::string_view kind, Payload& p)
{
    if (!json::json_begin_object(reader))
        return fail_now(AgyErrorCode::InvalidStream);
    std::vector<std::string> seen;
    const bool steps = kind == "step_update";
    const bool usage_here = steps || kind == "result";
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return fail_now(AgyErrorCode::InvalidStream);
        if (!*key)
            return {};
        const std::string name = json::json_raw_text(**key);
        if (reader.peek() == 'n') {
            if (!json::json_read_null(reader))
                return fail_now(AgyErrorCode::InvalidStream);
            continue;
        }
        // Called by the branches that store a member, so a repeated known member makes the record
        // invalid instead of overwriting the first. Unknown members may repeat, and nulls are not
        // counted because they are passed over earlier.
        const auto once = [&]() -> std::expected<void, AgyFailure> {
            if (std::ranges::find(seen, name) != seen.end())
                return fail_now(AgyErrorCode::InvalidStream);
            seen.push_back(name);
            return {};
        };
        // The plain string members share one path: this picks the field to fill, and null means
        // the name is none of them. A value other than a string or null is then refused.
        std::optional<std::string>* text = name == "conversation_id" ? &p.conversation_id
                                           : name == "model"         ? &p.model
                                           : name == "state"         ? &p.state
                                           : name == "step_type"     ? &p.step_type
                                           : name == "tool_name"     ? &p.tool_name
                                           : name == "status"        ? &p.status
                                           : name == "finished_reason" ? &p.finished_reason
                                           : name == "response"      ? &p.response
                                                                     : nullptr;
        if (text) {
            QUARNEL_TRY(once());
            if (reader.peek() != '"')
                return fail_now(AgyErrorCode::InvalidStream);
            *text = QUARNEL_TRY(string_value(reader));
        } else if (name == "text_delta") {
            QUARNEL_TRY(once());
            if (reader.peek() != '"')
                return fail_now(AgyErrorCode::InvalidStream);
            // The body is kept with its escapes, because text_delta_emit copies it unchanged into
            // the event it sends and decodes it separately for the answer.
            auto raw = json::json_read_string(reader);
            if (!raw)
                return fail_now(AgyErrorCode::InvalidStream);
            p.text_delta = raw->bytes;
        } else if (name == "error") {
            QUARNEL_TRY(once());
            p.error = QUARNEL_TRY(error_value(reader));
        } else if (name == "num_turns") {
            QUARNEL_TRY(once());
            p.num_turns = QUARNEL_TRY(count_value(reader));
        } else if (name == "usage" && usage_here) {
            QUARNEL_TRY(once());
            p.usage = QUARNEL_TRY(usage_read(reader));
        } else if (name == "step_index" && steps) {
            QUARNEL_TRY(once());
            p.step_index = QUARNEL_TRY(count_value(reader));
        } else if ((name == "duration_seconds" || name == "tool_info" || name == "subagent_info") && steps) {
            // These are kept as raw JSON and taken apart later, the duration by agy_duration_ms
            // and the two objects by tool_step_emit. Their inner shape is not judged here, so an
            // unexpected one costs a detail of the step and not the turn.
            QUARNEL_TRY(once());
            auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return fail_now(AgyErrorCode::InvalidStream);
            if (name == "duration_seconds")
                p.duration = *raw;
            else if (name == "tool_info")
                p.tool_info = *raw;
            else
                p.subagent_info = *raw;
        } else if (!json::json_skip_value(reader)) {
            return fail_now(AgyErrorCode::InvalidStream);
        }
    }
}

// Parses one line in two passes over the same text. The first finds the event's name and checks
// that the line is a single object with nothing after it; the second fills the record. Two are
// needed because members may come in any order: with the result object ahead of the event member,
// one pass would reach the usage before knowing the kind.
Parsed record_parse(std::string_view line)
{
    if (!text::utf8_is_valid(line))
        return fail_now(AgyErrorCode::InvalidStream);
    json::JsonReader reader(line);
    if (reader.peek() != '{')
        return fail_now(AgyErrorCode::InvalidStream);
    // The kind decides where the payload's optional members count, so it is found first.
    std::string kind;
    {
        json::JsonReader scan(line);
        (void)json::json_begin_object(scan);
        while (true) {
            auto key = json::json_next_key(scan);
            if (!key)
                return fail_now(AgyErrorCode::InvalidStream);
            if (!*key)
                break;
            // An event that is not a string is merely skipped in this pass; the second pass
            // refuses it. If the member is repeated, the last one counts in both passes, so they
            // agree on the kind.
            if (json::json_key_equals(**key, "event") && scan.peek() == '"') {
                kind = QUARNEL_TRY(string_value(scan));
            } else if (!json::json_skip_value(scan)) {
                return fail_now(AgyErrorCode::InvalidStream);
            }
        }
        // The second pass does not look past the closing brace and relies on this check to refuse
        // trailing text.
        scan.skip_whitespace();
        if (!scan.at_end())
            return fail_now(AgyErrorCode::InvalidStream);
    }
    Record record;
    (void)json::json_begin_object(reader);
    bool has_event = false;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return fail_now(AgyErrorCode::InvalidStream);
        if (!*key)
            break;
        const std::string name = json::json_raw_text(**key);
        if (name == "event") {
            if (reader.peek() != '"')
                return fail_now(AgyErrorCode::InvalidStream);
            record.event = QUARNEL_TRY(string_value(reader));
            has_event = true;
            continue;
        }
        // A null payload is the same as none: "result":null leaves has_payload false, and
        // record_apply then refuses the record. A null event never gets here, as the branch above
        // demands a string.
        if (reader.peek() == 'n') {
            if (!json::json_read_null(reader))
                return fail_now(AgyErrorCode::InvalidStream);
            continue;
        }
        if (name == "conversation_id") {
            if (reader.peek() != '"')
                return fail_now(AgyErrorCode::InvalidStream);
            record.conversation_id = QUARNEL_TRY(string_value(reader));
        } else if (name == "error") {
            record.error = QUARNEL_TRY(error_value(reader));
        } else if (name == "init" || name == "step_update" || name == "result") {
            // One record carries at most one payload, even when the two would have different
            // names, since both would be written into the same Payload.
            if (record.has_payload || reader.peek() != '{')
                return fail_now(AgyErrorCode::InvalidStream);
            record.has_payload = true;
            record.payload_name = name;
            QUARNEL_TRY(payload_read(reader, kind, record.payload));
        } else if (!json::json_skip_value(reader)) {
            return fail_now(AgyErrorCode::InvalidStream);
        }
    }
    // An empty name is as bad as a missing one; record_apply needs a name to choose by.
    if (!has_event || record.event.empty())
        return fail_now(AgyErrorCode::InvalidStream);
    return record;
}

// Names outside this list are not errors in themselves: record_apply and stale_line_harmless both
// let such a record pass as long as it has no payload.
bool known_kind(std::string_view kind)
{
    return kind == "init" || kind == "step_update" || kind == "result" || kind == "error";
}

// ---- the answer's events --------------------------------------------------------------------

struct TurnIo {
    // References and a view into what agy_turn_send holds on its stack, so a TurnIo must not be
    // kept beyond that call.
    AgySession& session;
    const AgyChunkSink& chunks;
    const AgySteps& steps;
    std::string_view model;
    std::optional<std::string> effort;
};

// Sends the events that open the answer, once per turn: turn_run clears message_open at the start,
// and later calls return at once. The model named is the one the request asked for, not the one
// agy reports.
void answer_open(TurnIo& io)
{
    if (io.session.message_open)
        return;
    io.session.message_open = true;
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "type");
    json::jsonw_string(w, "message_start");
    json::jsonw_key(w, "message");
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "model");
    json::jsonw_string(w, io.model);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
    io.chunks(w.buffer);
    io.chunks(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
}

// Sends one piece of the answer and adds it to the session's text. The argument is the body of a
// JSON string with its escapes but without its quotes; empty input sends nothing and does not
// count as output.
std::expected<void, AgyFailure> text_delta_emit(TurnIo& io, std::string_view raw)
{
    if (raw.empty())
        return {};
    // JSON allows no bare control character inside a string. As the raw body is copied into the
    // event below, one of these would make that event unreadable.
    for (char c : raw)
        if (static_cast<unsigned char>(c) < 0x20)
            return fail_now(AgyErrorCode::InvalidStream);
    std::string decoded;
    // Decoding also proves the escapes valid before the raw form is sent on. For a body holding a
    // backslash and n, the event carries those two characters while the answer gets a line feed.
    if (!json::json_unescape_strict_into(raw, decoded))
        return fail_now(AgyErrorCode::InvalidStream);
    io.session.answer += decoded;
    // Checked before the event goes out, so the piece that crosses the cap is not sent.
    if (io.session.answer.size() > ANSWER_CAP)
        return fail_now(AgyErrorCode::RecordTooLarge);
    // From here on a failure of this turn is mapped differently: failure_finish no longer names an
    // account or model cause once something was shown.
    io.session.output_seen = true;
    std::string event = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")";
    event += raw;
    event += "\"}}";
    io.chunks(event);
    return {};
}

// Ends a successful turn: sends the answer if it came whole in the result, works out this turn's
// share of the token counts, and sends the three closing events. A result that claims zero turns
// is refused.
std::expected<void, AgyFailure> answer_close(TurnIo& io, const Payload& p)
{
    if (p.num_turns && *p.num_turns == 0)
        return fail_now(AgyErrorCode::InvalidStream);
    // The result repeats the answer as one text. It is used when no piece arrived before, as
    // sending it after the pieces would show the answer twice.
    if (io.session.answer.empty() && p.response && !p.response->empty()) {
        std::string raw;
        json::JsonWriter w;
        // The writer produces a quoted and escaped string; cutting off both quotes gives the same
        // raw form a text delta has, so both take one path with the same checks and cap.
        json::jsonw_string(w, *p.response);
        raw = w.buffer.substr(1, w.buffer.size() - 2);
        QUARNEL_TRY(text_delta_emit(io, raw));
    }
    AgySession& s = io.session;
    // The counts in a result are taken as running totals of the conversation, so the turn's share
    // is the difference from the previous result. The first result is measured against zeros. If
    // the previous result had no usage there is nothing to subtract, and this turn reports none.
    const std::optional<std::array<uint64_t, 4>> baseline =
        s.results_seen > 0 ? s.usage_snapshot : std::optional<std::array<uint64_t, 4>>(std::array<uint64_t, 4>{});
    std::optional<std::array<uint64_t, 4>> turn_usage;
    if (p.usage && baseline) {
        // One count below its old value drops the whole difference, since the unsigned subtraction
        // would wrap. From 100, 20, 0, 5 to 150, 30, 0, 5 the turn used 50, 10, 0, 0; if the
        // second total were 10 instead of 30, no usage would be sent.
        bool grows = true;
        for (size_t i = 0; i < 4; ++i)
            grows = grows && (*p.usage)[i] >= (*baseline)[i];
        if (grows) {
            turn_usage = std::array<uint64_t, 4>{};
            for (size_t i = 0; i < 4; ++i)
                (*turn_usage)[i] = (*p.usage)[i] - (*baseline)[i];
        }
    }
    // Replaced even when the new usage is missing or smaller, so the next turn is measured from
    // the latest result.
    s.usage_snapshot = p.usage;
    if (s.results_seen < std::numeric_limits<uint64_t>::max())
        ++s.results_seen;
    // The order follows the opening events: the text block is closed first, then the stop reason
    // with the usage, then the message.
    io.chunks(R"({"type":"content_block_stop","index":0})");
    std::string delta = R"({"type":"message_delta","delta":{"stop_reason":"end_turn"})";
    if (turn_usage)
        delta += ", \"usage\":{\"input_tokens\":" + std::to_string((*turn_usage)[0]) + ",\"output_tokens\":" +
                 std::to_string((*turn_usage)[1]) + ",\"cache_read_input_tokens\":" + std::to_string((*turn_usage)[2]) +
                 ",\"thinking_tokens\":" + std::to_string((*turn_usage)[3]) + "}";
    delta += "}";
    io.chunks(delta);
    io.chunks(R"({"type":"message_stop"})");
    return {};
}

// ---- tool steps -----------------------------------------------------------------------------

// The first member of `names` (in the arguments' order) whose value is a non-empty string.
std::string pick(std::string_view arguments, std::initializer_list<std::string_view> names, size_t limit)
{
    // The search follows the arguments, so when two of the names are present the earlier member
    // wins, not the earlier name. Unreadable JSON ends the search with an empty text.
    json::JsonReader reader(arguments);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return {};
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return {};
        const std::string name = json::json_raw_text(**key);
        if (std::ranges::find(names, name) != names.end() && reader.peek() == '"') {
            auto value = json::json_read_string(reader);
            if (!value)
                return {};
            // The limit applies after cleaning and masking. A value with nothing left after that
            // does not end the search; a later member may still serve.
            std::string text = agy_step_text_clean(json::json_raw_text(*value), limit);
            if (!text.empty())
                return text;
        } else if (!json::json_skip_value(reader)) {
            return {};
        }
    }
}

// The member of an object's raw text, as raw text.
std::optional<std::string_view> member_raw(std::string_view object, std::string_view wanted)
{
    // The result is a view into the given object's text and must not outlive it. The first match
    // wins, and a member that cannot be read hides those behind it.
    json::JsonReader reader(object);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        if (json::json_key_equals(**key, wanted)) {
            auto raw = json::json_read_raw_value(reader);
            if (!raw)
                return std::nullopt;
            return *raw;
        }
        if (!json::json_skip_value(reader))
            return std::nullopt;
    }
}

// The first of `names`, in the arguments' order, whose value is a non-negative integer.
std::optional<uint64_t> count_member(std::string_view arguments, std::initializer_list<std::string_view> names)
{
    json::JsonReader reader(arguments);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key || !*key)
            return std::nullopt;
        auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::nullopt;
        if (std::ranges::find(names, json::json_raw_text(**key)) == names.end())
            continue;
        uint64_t value = 0;
        // Parsing into an unsigned type refuses a minus sign, and the number must fill the whole
        // value. So 12 is taken, while -3, 1.5 and a quoted "12" are passed over and the search
        // goes on.
        const auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
        if (ec == std::errc() && end == raw->data() + raw->size())
            return value;
    }
}

// The first element of an array that is a string, cleaned.
std::string first_string_element(std::string_view array, size_t limit)
{
    json::JsonReader reader(array);
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return {};
    // Later elements are not tried: an array such as [1,"a"] gives an empty text.
    auto more = json::json_array_has_next(reader);
    if (!more || !*more || reader.peek() != '"')
        return {};
    auto value = json::json_read_string(reader);
    return value ? agy_step_text_clean(json::json_raw_text(*value), limit) : std::string();
}

// "query in dir (include)", or the directory alone without a query.
std::string search_gist(std::string_view arguments, std::initializer_list<std::string_view> queries,
                        std::initializer_list<std::string_view> dirs)
{
    // With the query foo, the directory src and an include list starting with *.h the text is "foo
    // in src (*.h)". Without a query the include list is left out as well.
    const std::string query = pick(arguments, queries, 80);
    const std::string dir = pick(arguments, dirs, 64);
    if (query.empty())
        return dir;
    std::string include;
    // Both spellings are tried, and the second counts only when the first gave no text.
    for (std::string_view name : {"Includes", "includes"})
        if (auto raw = member_raw(arguments, name); raw && include.empty())
            include = first_string_element(*raw, 32);
    std::string gist = query;
    if (!dir.empty())
        gist += " in " + dir;
    if (!include.empty())
        gist += " (" + include + ")";
    return gist;
}

// The first subagent's role (or type), how many there are and the short id of its conversation.
std::string subagents_summary(std::string_view array, bool capitalised)
{
    // The flag chooses between two spellings of the same data: capitalised names in the parameters
    // of invoke_subagent, lower-case ones in a step's subagent_info. The conversation id is looked
    // for in the second form alone. Three subagents, the first with role Tester and id
    // ab12cd34-ef, give "Tester (×3) #ab12cd34".
    json::JsonReader reader(array);
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return {};
    std::string_view first;
    uint64_t count = 0;
    while (true) {
        // A fault between elements ends the count with what was read so far, whereas an element
        // that cannot be read gives up the whole summary.
        auto more = json::json_array_has_next(reader);
        if (!more || !*more)
            break;
        auto raw = json::json_read_raw_value(reader);
        if (!raw)
            return {};
        if (count++ == 0)
            first = *raw;
    }
    if (!first.starts_with('{'))
        return {};
    std::string gist = pick(first, {capitalised ? "Role" : "role"}, 80);
    if (gist.empty())
        gist = pick(first, {capitalised ? "TypeName" : "type_name"}, 32);
    if (gist.empty())
        return {};
    if (count > 1)
        gist += " (\xc3\x97" + std::to_string(count) + ")";
    if (!capitalised)
        if (auto id = member_raw(first, "conversation_id"); id && id->starts_with('"')) {
            std::string short_id;
            // A raw JSON string has at least its two quotes, so taking 2 from the size cannot
            // wrap. Keeping letters, digits and hyphens means decoded escapes cannot bring control
            // characters into the summary.
            for (char c : json::json_raw_text({id->substr(1, id->size() - 2), true}))
                if (short_id.size() < 8 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                    short_id.push_back(c);
            if (!short_id.empty())
                gist += " #" + short_id;
        }
    return gist;
}

// Turns a tool's parameters into the one short text shown beside its name. The names listed for a
// tool are the spellings its parameters may use; a tool that is not listed gets an empty text. The
// tool name comes already filtered from tool_step_emit.
std::string gist_of(std::string_view tool, std::string_view parameters)
{
    const auto one_of = [&](std::initializer_list<std::string_view> names) {
        return std::ranges::find(names, tool) != names.end();
    };
    if (one_of({"read_file", "view_file", "view_file_outline", "view_code_item"})) {
        std::string gist = pick(parameters, {"AbsolutePath", "FilePath", "Path", "file_path", "TargetFile", "path"}, 160);
        if (const auto start = count_member(parameters, {"StartLine", "start_line"})) {
            gist += ':' + std::to_string(*start);
            if (const auto end = count_member(parameters, {"EndLine", "end_line"}))
                gist += '-' + std::to_string(*end);
            else
                gist += '+';
        }
        return gist;
    }
    if (tool == "grep_search")
        return search_gist(parameters, {"Query", "query", "Pattern", "pattern"},
                           {"SearchPath", "search_path", "Path", "path"});
    if (tool == "find_by_name")
        return search_gist(parameters, {"Pattern", "pattern"}, {"SearchDirectory", "search_directory", "Path", "path"});
    if (tool == "call_mcp_tool") {
        const std::string server = pick(parameters, {"ServerName", "server_name"}, 48);
        const std::string name = pick(parameters, {"ToolName", "tool_name"}, 64);
        // The slash is written when both parts are known; otherwise whichever part exists stands
        // alone.
        return server.empty() || name.empty() ? server + name : server + '/' + name;
    }
    if (one_of({"read_url_content", "open_browser_url"})) {
        // The address goes through the usual cleaning first and then loses its user information,
        // query and fragment, the parts that may carry credentials.
        std::string bare;
        agy_url_strip(pick(parameters, {"Url", "url"}, 160), bare);
        return agy_cut_chars(bare, 160);
    }
    if (tool == "invoke_subagent") {
        if (auto subagents = member_raw(parameters, "Subagents"))
            return subagents_summary(*subagents, true);
        return {};
    }
    if (one_of({"sed_file", "edit_file", "write_file", "write_to_file", "notebook_edit", "replace_file_content",
                "multi_replace_file_content"}))
        return pick(parameters, {"TargetFile", "AbsolutePath", "FilePath", "Path", "file_path", "path"}, 160);
    if (tool == "list_dir")
        return pick(parameters, {"DirectoryPath", "directory_path", "Path", "path"}, 160);
    if (tool == "search_web")
        return pick(parameters, {"query", "Query"}, 160);
    if (one_of({"send_command_input", "command_status"}))
        return pick(parameters, {"CommandId", "command_id"}, 160);
    if (tool == "run_command") {
        // The working directory stands in when there is no command line to show, so the step is
        // not left without a text.
        std::string command = pick(parameters, {"CommandLine", "command_line", "command"}, 160);
        return command.empty() ? pick(parameters, {"Cwd", "cwd"}, 48) : command;
    }
    return {};
}

// Milliseconds of agy's "duration_seconds" number; nothing for a sign or any other character.
std::optional<uint64_t> agy_duration_ms(std::string_view raw)
{
    // The value is raw JSON text, so white space around it is removed before the digits are
    // judged.
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t' || raw.front() == '\n' || raw.front() == '\r'))
        raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r'))
        raw.remove_suffix(1);
    // This refuses a sign, a quoted number and an empty text in one test, as none of them starts
    // with a digit.
    if (raw.empty() || raw.front() < '0' || raw.front() > '9')
        return std::nullopt;
    // The exponent form goes through floating point: 1.5e1 is 15 seconds and gives 15000. Plain
    // numbers take the integer path below, which has no rounding.
    if (raw.find_first_of("eE") != std::string_view::npos) {
        double seconds = 0;
        const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), seconds);
        if (ec != std::errc() || end != raw.data() + raw.size() || !(seconds >= 0))
            return std::nullopt;
        const double ms = seconds * 1000.0;
        // The constant is 2 to the 64th less 2048, the largest double below 2 to the 64th.
        // Converting a double beyond the range of uint64_t is undefined, so values from here on
        // become the maximum without a conversion.
        return ms >= 18446744073709549568.0 ? std::numeric_limits<uint64_t>::max() : uint64_t(ms);
    }
    uint64_t whole = 0;
    size_t i = 0;
    // The test leaves room for one more digit of up to 9. Once the value has reached the maximum
    // it stays there, because the maximum is itself above the bound.
    for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i)
        whole = whole > (std::numeric_limits<uint64_t>::max() - 9) / 10 ? std::numeric_limits<uint64_t>::max()
                                                                         : whole * 10 + uint64_t(raw[i] - '0');
    uint64_t fraction = 0;
    // Three digits make the milliseconds and further ones are read but dropped, not rounded:
    // 1.2345 gives 1234. Shorter fractions are filled up with zeros, so 0.5 becomes 500 and not 5.
    if (i < raw.size() && raw[i] == '.') {
        size_t digits = 0;
        for (++i; i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; ++i, ++digits)
            if (digits < 3)
                fraction = fraction * 10 + uint64_t(raw[i] - '0');
        for (; digits < 3; ++digits)
            fraction *= 10;
    }
    // Anything left after the number, as in 12x or 1.2.3, makes the whole value unusable.
    if (i != raw.size())
        return std::nullopt;
    const uint64_t ms = whole > std::numeric_limits<uint64_t>::max() / 1000 ? std::numeric_limits<uint64_t>::max()
                                                                          : whole * 1000;
    return ms > std::numeric_limits<uint64_t>::max() - fraction ? std::numeric_limits<uint64_t>::max() : ms + fraction;
}

// agy wraps a command's output in its own envelope; only a whole envelope is taken off, with the
// command's exit code.
std::optional<std::pair<int64_t, std::string>> command_envelope_unwrap(std::string_view text)
{
    // Steps through the lines in a fixed order: the two time lines, blank lines, the exit code,
    // blank lines, then the heading of the output. A mismatch at any point returns nothing, and
    // the caller keeps the text as it was.
    size_t at = 0;
    // After the last line the position is set to one past the size. That tells an empty last line,
    // where the position equals the size, from having no more lines, so the loops over blank lines
    // end.
    const auto next_line = [&](std::string_view& line) {
        if (at > text.size())
            return false;
        const size_t end = text.find('\n', at);
        line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        return true;
    };
    std::string_view line;
    if (!next_line(line) || !line.starts_with("Created At: "))
        return std::nullopt;
    if (!next_line(line) || !line.starts_with("Completed At: "))
        return std::nullopt;
    do {
        if (!next_line(line))
            return std::nullopt;
    } while (line.empty() || line == "\r");
    constexpr std::string_view EXITED = "Command exited with code ";
    if (!line.starts_with(EXITED))
        return std::nullopt;
    std::string_view number = line.substr(EXITED.size());
    if (number.ends_with('\r'))
        number.remove_suffix(1);
    // std::from_chars accepts a minus sign but not a plus, so a plus is removed first.
    if (number.starts_with('+'))
        number.remove_prefix(1);
    int64_t code = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), code);
    if (number.empty() || ec != std::errc() || end != number.data() + number.size())
        return std::nullopt;
    do {
        if (!next_line(line))
            return std::nullopt;
    } while (line.empty());
    if (line != "Command output:")
        return std::nullopt;
    // When the heading is the last line with no line feed behind it, the position is past the end
    // and substr would throw. That is the usual case of a command without output, since
    // output_apply trims the line feeds at the end first.
    return std::pair<int64_t, std::string>{code, std::string(at > text.size() ? std::string_view() : text.substr(at))};
}

// A step's error: a string, or an object's type and message.
std::string step_error_text(std::string_view raw)
{
    // The quotes are cut off and the escapes decoded before the text is cleaned, so masking sees
    // the real characters and not their escaped forms.
    if (raw.starts_with('"'))
        return agy_step_text_clean(json::json_raw_text({raw.substr(1, raw.size() - 2), true}), 200);
    if (!raw.starts_with('{'))
        return {};
    const std::string type = pick(raw, {"type"}, 48);
    const std::string message = pick(raw, {"message"}, 200);
    // With one of the two missing, adding them gives the other alone, without a stray colon. With
    // both, the joined text is cut again, as 48 and 200 characters together can exceed 200.
    if (type.empty() || message.empty())
        return type + message;
    return agy_cut_chars(type + ": " + message, 200);
}

// The head of a step's output: at most three cleaned lines within 512 bytes; a line holding a
// private key ends the head with its mark, so no later line of the key shows.
void output_apply(accounts::AgyStep& step, std::string text)
{
    // Done before the lines are counted, so an output of "a" and a line feed is one line, not two.
    // An output of nothing but line ends leaves the step without head and count.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Depends on tool_step_emit having set the name before this call; the envelope is looked for
    // in command steps alone.
    if (step.name == "run_command")
        if (auto unwrapped = command_envelope_unwrap(text)) {
            step.exit_code = unwrapped->first;
            text = std::move(unwrapped->second);
        }
    if (text.empty())
        return;
    size_t lines = 0;
    bool head_open = true;
    // Goes through the whole text although the head takes three lines at most, because
    // output_lines reports how many lines there were in total.
    for (size_t at = 0;;) {
        const size_t end = text.find('\n', at);
        std::string_view line = std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        if (lines < 3 && head_open && step.output_head.size() < OUTPUT_HEAD_BYTES) {
            if (lines)
                step.output_head += '\n';
            std::string safe;
            // Sanitizing comes before masking, so the masking sees the text in the form in which
            // it will be shown, without escape sequences in the middle of a secret.
            agy_text_sanitize(line, safe);
            std::string masked;
            if (redact_secrets_in_text(safe, masked)) {
                step.output_head += REDACTED_PEM;
                head_open = false;
            } else {
                // The line feed just added can bring the head to exactly 512 bytes; the room is
                // then 0 and nothing more is appended.
                const size_t room = OUTPUT_HEAD_BYTES - std::min(step.output_head.size(), OUTPUT_HEAD_BYTES);
                if (const size_t limit = std::min<size_t>(OUTPUT_LINE_CHARS, room); limit > 0)
                    step.output_head += agy_cut_chars(masked, limit);
            }
        }
        ++lines;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    step.output_lines = static_cast<uint32_t>(std::min<size_t>(lines, UINT32_MAX));
}

// An answer step that finished without text but thought: one thinking event.
void thinking_step_emit(TurnIo& io, const Payload& p)
{
    // Without thinking tokens there is nothing to report, and the finished step passes without an
    // event.
    if (!p.usage || (*p.usage)[3] == 0)
        return;
    accounts::AgyStep step;
    step.kind = accounts::AgyStepKind::Thinking;
    step.state = accounts::AgyStepState::Done;
    step.index = p.step_index;
    if (p.duration)
        step.duration_ms = agy_duration_ms(*p.duration);
    step.thinking_tokens = (*p.usage)[3];
    step.output_tokens = (*p.usage)[1];
    io.steps(step);
}

// Builds and sends the event for one tool or subagent step. record_apply has already made sure
// that the state and the step type are present, so both are read here without a check. A state
// other than the three known ones sends no event.
void tool_step_emit(TurnIo& io, const Payload& p)
{
    accounts::AgyStep step;
    const std::string& state = *p.state;
    if (state == "ACTIVE")
        step.state = accounts::AgyStepState::Running;
    else if (state == "DONE")
        step.state = accounts::AgyStepState::Done;
    else if (state == "ERROR")
        step.state = accounts::AgyStepState::Error;
    else
        return;
    const bool subagent = *p.step_type == "subagent";
    step.kind = subagent ? accounts::AgyStepKind::Subagent : accounts::AgyStepKind::Tool;
    step.index = p.step_index;
    if (p.duration)
        step.duration_ms = agy_duration_ms(*p.duration);
    // Other characters are dropped and the name ends at 64, so it can be shown as it is. A name
    // with nothing left becomes subagent or tool, and the filtered name is what gist_of compares.
    for (char c : p.tool_name.value_or("")) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '/' || c == ':' || c == '_';
        if (keep && step.name.size() < 64)
            step.name.push_back(c);
    }
    if (step.name.empty())
        step.name = subagent ? "subagent" : "tool";
    if (p.tool_info) {
        // The parameters are read in each of the three states, so a running step already shows
        // what it works on. The error text is read for a failed step and the output for a finished
        // one.
        if (auto parameters = member_raw(*p.tool_info, "parameters"))
            step.gist = gist_of(step.name, *parameters);
        if (step.state == accounts::AgyStepState::Error)
            if (auto error = member_raw(*p.tool_info, "error"))
                step.error = step_error_text(*error);
        if (step.state == accounts::AgyStepState::Done)
            if (auto output = member_raw(*p.tool_info, "output"); output && output->starts_with('"'))
                output_apply(step, json::json_raw_text({output->substr(1, output->size() - 2), true}));
    }
    // The second source of a subagent's text, used when the parameters gave none.
    if (subagent && step.gist.empty() && p.subagent_info && p.subagent_info->starts_with('{'))
        if (auto subagents = member_raw(*p.subagent_info, "subagents"))
            step.gist = subagents_summary(*subagents, false);
    io.steps(step);
}

// ---- one record -----------------------------------------------------------------------------

enum class Handled : uint8_t { GoOn, Activity, Done };

// Returns a failure on both paths; the Handled type merely lets record_apply pass it straight on.
// A text that is recognised gives its own code, and a missing or unknown one gives TurnFailed.
std::expected<Handled, AgyFailure> failure_of_error(const std::optional<std::string>& error)
{
    if (error)
        if (auto failure = agy_failure_from_text(*error, now_seconds()))
            return std::unexpected(*failure);
    return fail_now(AgyErrorCode::TurnFailed);
}

// Applies one record to the session. GoOn means the record said nothing, Activity restarts the
// idle time in turn_run, and Done ends the turn. The order matters: error records are taken before
// the payload check since they need none, and an init must have set the conversation before a step
// or result is accepted.
std::expected<Handled, AgyFailure> record_apply(TurnIo& io, const Record& r)
{
    AgySession& s = io.session;
    // An unknown event alone is ignored, but one that carries an init, step_update or result
    // object contradicts itself and is refused.
    if (!known_kind(r.event)) {
        if (r.has_payload)
            return fail_now(AgyErrorCode::InvalidStream);
        return Handled::GoOn;
    }
    if (r.event == "error")
        return failure_of_error(r.error);
    if (!r.has_payload || r.payload_name != r.event)
        return fail_now(AgyErrorCode::InvalidStream);
    const Payload& p = r.payload;
    if (r.event == "init") {
        // One init per conversation: a second one would change the id that the records already
        // seen were checked against.
        if (!s.conversation_id.empty())
            return fail_now(AgyErrorCode::InvalidStream);
        // The reported model may carry the effort as a suffix. For a request of model m1 with
        // effort high, both m1 and m1-high are accepted; a different name fails the turn, and a
        // missing one is let through.
        if (p.model && *p.model != io.model && !(io.effort && *p.model == std::string(io.model) + "-" + *io.effort))
            return fail_now(AgyErrorCode::InvalidStream);
        if (!r.conversation_id || r.conversation_id->empty())
            return fail_now(AgyErrorCode::InvalidStream);
        // A resumed conversation must be the one recorded, not a new one agy opened instead.
        if (s.expected_conversation_id && *r.conversation_id != *s.expected_conversation_id)
            return fail_now(AgyErrorCode::InvalidStream);
        s.conversation_id = *r.conversation_id;
        return Handled::Activity;
    }
    // The payload must name the current conversation, while the outer id may be missing but must
    // agree when present. The test for an empty id refuses steps and results that arrive before
    // init.
    if (!p.conversation_id || *p.conversation_id != s.conversation_id || s.conversation_id.empty() ||
        (r.conversation_id && *r.conversation_id != s.conversation_id))
        return fail_now(AgyErrorCode::InvalidStream);
    // Placed after the id checks and before the kinds are told apart, so the message is open
    // before a step or a closing event is sent.
    answer_open(io);
    if (r.event == "step_update") {
        if (!p.step_type || p.step_type->empty() || !p.state || p.state->empty())
            return fail_now(AgyErrorCode::InvalidStream);
        if (*p.step_type == "agent_response") {
            if (*p.state == "ACTIVE" || *p.state == "DONE") {
                // A finished answer step with text sends that text; one without text may still
                // report how much was thought.
                if (p.text_delta && !p.text_delta->empty())
                    QUARNEL_TRY(text_delta_emit(io, *p.text_delta));
                else if (*p.state == "DONE")
                    thinking_step_emit(io, p);
                return Handled::Activity;
            }
            // For an answer step each state other than ACTIVE and DONE counts as a failure of the
            // turn, unlike a tool step, whose ERROR is reported while the turn goes on.
            return failure_of_error(p.error);
        }
        if (*p.step_type == "tool" || *p.step_type == "subagent") {
            // A tool that ran counts as output even before any text, because its effects cannot be
            // taken back.
            s.output_seen = true;
            // A refused action does not end the turn. It is remembered here and handed on by
            // denied_take when the turn is over.
            if (*p.state == "ERROR" && ((p.error && agy_text_says_denied(*p.error)) ||
                                        (p.tool_info && agy_text_says_denied(*p.tool_info))))
                s.step_denied = true;
            tool_step_emit(io, p);
        }
        return Handled::Activity;
    }
    // result
    if (!p.status)
        return fail_now(AgyErrorCode::InvalidStream);
    const std::string& status = *p.status;
    // A success that also carries an error is not taken as one: it falls through the tests below
    // and, with no print_timeout, ends as an invalid stream.
    if (status == "SUCCESS" && !p.error) {
        QUARNEL_TRY(answer_close(io, p));
        return Handled::Done;
    }
    if (status == "WAITING")
        return fail_now(AgyErrorCode::NeedsInput);
    // Tested before the cancelled and error states, so a turn that ran out of time is reported as
    // that whichever of them agy gives.
    if (p.finished_reason == "print_timeout")
        return fail_now(AgyErrorCode::DeadlineExceeded);
    if (status == "CANCELED" || status == "INTERRUPTED")
        return fail_now(AgyErrorCode::Stopped);
    if (status == "ERROR" || status == "INVALID")
        return failure_of_error(p.error);
    return fail_now(AgyErrorCode::InvalidStream);
}

// ---- stderr ---------------------------------------------------------------------------------

AgyFailure stderr_verdict(const AgyChildShared& shared)
{
    // The end of the child can be noticed before its last error lines have been classified, so
    // this waits up to 250 ms for them instead of reporting a bare SessionEnded.
    const auto until = Clock::now() + std::chrono::milliseconds(250);
    while (!shared.stderr_done.load() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint8_t flags = shared.flags.load();
    // Several flags can be set at once and the first match wins: sign-in together with overloaded
    // is reported as SignIn.
    if (flags & AGY_CLASS_SIGN_IN)
        return fail(AgyErrorCode::SignIn);
    if (flags & AGY_CLASS_MODEL)
        return fail(AgyErrorCode::ModelNotFound);
    if (flags & AGY_CLASS_USAGE) {
        // Zero stands for an unknown reset time and becomes an empty value.
        const uint64_t reset = shared.reset.load();
        return AgyFailure{AgyErrorCode::UsageLimit, {}, reset ? std::optional<uint64_t>(reset) : std::nullopt};
    }
    if (flags & AGY_CLASS_OVERLOADED)
        return fail(AgyErrorCode::Overloaded);
    if (flags & AGY_CLASS_DEADLINE)
        return fail(AgyErrorCode::DeadlineExceeded);
    if (flags & AGY_CLASS_DENIED)
        return fail(AgyErrorCode::ActionDenied);
    return fail(AgyErrorCode::SessionEnded);
}

// Looks for a better reason than the one found: when the error output has been classified, that
// verdict replaces it. The wait is at most 25 ms and ends early once a flag is set or the error
// output has ended.
AgyFailure refine(const AgyChildShared& shared, AgyFailure found)
{
    const auto until = Clock::now() + std::chrono::milliseconds(25);
    uint8_t flags = shared.flags.load();
    while (flags == 0 && !shared.stderr_done.load() && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        flags = shared.flags.load();
    }
    if (auto by_bits = agy_failure_of_bits(flags, shared.reset.load()))
        return *by_bits;
    return found;
}

// A line already waiting before the input is written: dropped when it carries nothing.
bool stale_line_harmless(std::string_view line)
{
    // Blank lines pass, and so does a well-formed record of an unknown kind without a payload. A
    // left-over step or result must not pass, or it would be taken as the reply to the input about
    // to be sent.
    if (line.find_first_not_of("\t\n\f\r ") == std::string_view::npos)
        return true;
    auto record = record_parse(line);
    return record && !known_kind(record->event) && !record->has_payload;
}

// Moves a refused action into denied_report, from which turn_error_message takes it. Call it
// before the child is dropped, because the flag from the error output lives in the child's shared
// state.
void denied_take(AgySession& s)
{
    if (s.step_denied) {
        s.step_denied = false;
        s.denied_report = true;
    } else if (s.child) {
        // Clears this one flag and reads the old value in a single atomic step, so a denial is not
        // reported twice and a flag set meanwhile by another thread is not lost.
        const uint8_t before = s.child->shared()->flags.fetch_and(static_cast<uint8_t>(~AGY_CLASS_DENIED));
        if (before & AGY_CLASS_DENIED)
            s.denied_report = true;
    }
}

// Clears what belongs to one conversation. The child, the transcript and the recorded conversation
// are left to the caller, as the callers differ in which of them they keep.
void conversation_clear(AgySession& s)
{
    s.conversation_id.clear();
    s.expected_conversation_id.reset();
    s.answer.clear();
    s.usage_snapshot.reset();
    s.results_seen = 0;
    s.message_open = false;
    s.output_seen = false;
    s.step_denied = false;
}

// Ends the session after a failure or an empty answer. in_flight stays true on purpose of the
// check in agy_turn_send: further turns are refused until the session is revived or reset.
void session_close(AgySession& s)
{
    denied_take(s);
    s.in_flight = true;
    s.child.reset();
    s.resume.reset();
    s.closed = true;
}

// ---- the record loop ------------------------------------------------------------------------

struct Limits {
    // The start stays fixed for the whole turn and counts against the turn limit; the idle limit
    // is measured from the last activity, which turn_run keeps.
    Clock::time_point start;
    std::chrono::nanoseconds idle;
    std::chrono::nanoseconds turn;
};

// Gives the smaller of the two times left, or a failure when either is used up. With limits of 300
// and 1800 seconds, 1700 seconds into the turn and 10 after the last activity, 100 seconds are
// left, not 290.
std::expected<std::chrono::nanoseconds, AgyFailure> remaining(const Limits& limits, Clock::time_point last)
{
    const auto now = Clock::now();
    const auto left = std::min(limits.turn - (now - limits.start), limits.idle - (now - last));
    if (left <= std::chrono::nanoseconds::zero())
        return fail_now(AgyErrorCode::DeadlineExceeded);
    return left;
}

// Runs one turn on a child that is already started. The input waits until the conversation id is
// known: a new child must first send its init, while for a later turn of the same child the input
// goes out on the first pass. Returns the whole answer as text.
std::expected<std::string, AgyFailure> turn_run(TurnIo& io, const std::string& input_line, const Limits& limits)
{
    AgySession& s = io.session;
    s.message_open = false;
    s.output_seen = false;
    s.step_denied = false;
    s.answer.clear();
    bool sent = false;
    // The time the child takes to send its first record counts as idle time, measured from the
    // start of the turn.
    Clock::time_point last = limits.start;
    while (true) {
        if (stop_set(s))
            return fail_now(AgyErrorCode::Stopped);
        const auto left = QUARNEL_TRY(remaining(limits, last));
        AgyChild& child = *s.child;
        if (!sent && !s.conversation_id.empty()) {
            // Lines left over from before this turn must carry nothing.
            while (auto waiting = child.receive(std::chrono::milliseconds(0))) {
                // Blank or unknown lines are dropped here one at a time, without waiting for more;
                // the input is sent once none is left.
                if (waiting->line) {
                    if (!stale_line_harmless(*waiting->line))
                        return std::unexpected(refine(*child.shared(), fail(AgyErrorCode::InvalidStream)));
                    continue;
                }
                if (waiting->ended == AgyErrorCode::SessionEnded)
                    return std::unexpected(stderr_verdict(*child.shared()));
                return fail_now(waiting->ended);
            }
            if (!child.send(input_line))
                return std::unexpected(stderr_verdict(*child.shared()));
            sent = true;
        }
        // Rounded up, because a remainder of 0.4 ms would otherwise become a wait of 0 and the
        // loop would spin until the limit.
        const auto wait = left < LOOP_WAIT ? std::chrono::ceil<std::chrono::milliseconds>(left) : LOOP_WAIT;
        auto event = child.receive(wait);
        // No event means the wait ran out, not that the child ended; the loop goes back to the
        // stop flags and the limits.
        if (!event)
            continue;
        if (!event->line) {
            if (event->ended == AgyErrorCode::SessionEnded)
                return std::unexpected(stderr_verdict(*child.shared()));
            return fail_now(event->ended);
        }
        const std::string& line = *event->line;
        // During the turn a line must be a JSON object. Even a blank one fails here, although the
        // same line is passed over before the input is sent.
        const size_t start = line.find_first_not_of("\t\n\r ");
        if (!text::utf8_is_valid(line) || start == std::string::npos || line[start] != '{')
            return std::unexpected(refine(*child.shared(), fail(AgyErrorCode::InvalidStream)));
        auto record = record_parse(line);
        if (!record)
            return std::unexpected(refine(*child.shared(), record.error()));
        auto handled = record_apply(io, *record);
        if (!handled) {
            const AgyFailure found = handled.error();
            // These two codes say little about the cause, so the error output may supply a better
            // one. More telling codes, such as NeedsInput, are returned at once.
            if (found.code == AgyErrorCode::InvalidStream || found.code == AgyErrorCode::TurnFailed)
                return std::unexpected(refine(*child.shared(), found));
            return std::unexpected(found);
        }
        // Ignored records do not restart the idle time, so a child that sends nothing else still
        // runs into the limit.
        if (*handled != Handled::GoOn)
            last = Clock::now();
        if (*handled == Handled::Done) {
            std::string answer = std::move(s.answer);
            // A moved-from string has an unspecified value, so it is emptied explicitly.
            s.answer.clear();
            // The pieces were decoded one by one; this checks the joined text before it can enter
            // the transcript.
            if (!text::utf8_is_valid(answer))
                return fail_now(AgyErrorCode::InvalidStream);
            return answer;
        }
    }
}

// The files whose change means the account signed in again: agy's token in the home the child
// gets and, for a slot, the registry that binds it.
std::vector<std::filesystem::path> signin_files(const AgySession& s)
{
    std::optional<std::string> home;
    bool slot = false;
    // If HOME is overridden more than once, the last value counts. An override marks the account
    // as a slot, and the process's own HOME is consulted when there is none.
    for (const auto& [name, value] : s.setup.env_overrides)
        if (name == "HOME" && value) {
            home = value;
            slot = true;
        }
    if (!home && s.setup.getenv)
        home = s.setup.getenv("HOME");
    std::vector<std::filesystem::path> files;
    if (!home || home->empty())
        return files;
    files.push_back(std::filesystem::path(*home) / accounts::AGY_TOKEN_RELATIVE);
    // The registry lies two levels above the slot's home: for a home of /d/slots/1 this is
    // /d/accounts.json.
    if (slot)
        files.push_back(std::filesystem::path(*home).parent_path().parent_path() / "accounts.json");
    return files;
}

// Turns the failure of a turn into the one the caller sees. It reads output_seen_last, which must
// be set before the call.
AgyFailure failure_finish(AgySession& s, AgyFailure failure)
{
    using C = AgyErrorCode;
    const bool sign_in = failure.code == C::SignIn || failure.code == C::SignInDetail;
    // Marked before the code is changed below, so the launch is remembered as signed out even when
    // the caller is told SessionEnded.
    if (sign_in && !s.setup.label.empty())
        accounts::signed_out_mark_launch(agy_launch_key_of(s), s.setup.label, signin_files(s));
    // Once output was shown, a sign-in, model, usage or overload failure is reported as
    // SessionEnded; other codes pass unchanged.
    if (s.output_seen_last) {
        if (failure.code == C::ModelNotFound || sign_in || failure.code == C::UsageLimit || failure.code == C::Overloaded)
            return fail(C::SessionEnded);
        return failure;
    }
    if (failure.code == C::SignIn && s.setup.sign_in_hint)
        return AgyFailure{C::SignInDetail, *s.setup.sign_in_hint, {}};
    return failure;
}

} // namespace

// Runs one turn from the request body to the stored answer. It refuses what cannot start, reads
// the request against the recorded conversation, starts or reuses the child, and lets turn_run do
// the exchange. Success is also returned for a turn the caller stopped and for an empty answer;
// both leave the session closed.
std::expected<void, AgyFailure> agy_turn_send(AgySession& s, std::string_view body,
                                              std::optional<std::chrono::nanoseconds> limit,
                                              const AgyChunkSink& chunks, const AgySteps& steps)
{
    s.output_seen_last = false;
    s.denied_report = false;
    // True on entry after session_close; agy_session_revive and agy_session_reset make the session
    // usable again.
    if (s.in_flight)
        return fail_now(AgyErrorCode::SessionEnded);
    // A launch known to be signed out is refused before any child starts, until its sign-in
    // files change (the person signed in again) or another turn of the account succeeds.
    if (accounts::signed_out_check_session(agy_launch_key_of(s))) {
        if (s.setup.sign_in_hint)
            return std::unexpected(AgyFailure{AgyErrorCode::SignInDetail, *s.setup.sign_in_hint, {}});
        return fail_now(AgyErrorCode::SignIn);
    }
    // A limit of 60 seconds bounds both times at 60, while one of 600 seconds leaves the idle
    // limit at 300 and sets the turn limit to 600.
    const Limits limits{Clock::now(), limit ? std::min<std::chrono::nanoseconds>(*limit, IDLE_LIMIT) : IDLE_LIMIT,
                        limit ? std::min<std::chrono::nanoseconds>(*limit, TURN_LIMIT) : TURN_LIMIT};

    // The transcript that is to replace the session's own. It is held back here and put in place
    // when a new child is about to start, so a request that fails earlier leaves the session's
    // transcript alone.
    std::optional<AgyTranscript> fresh;
    std::optional<AgyInputResult> resumed;
    if (!s.child && s.resume)
        if (std::optional<AgyModelEffort> asked = agy_request_model_read(body);
            asked && asked->model == s.resume->model && asked->effort == s.resume->effort) {
            // Only a request that adds one user message to the recorded length goes on with the
            // recorded conversation; anything else starts as a new one would.
            AgyTranscript recorded;
            recorded.model = s.resume->model;
            recorded.effort = s.resume->effort;
            // A record without a message count falls back on its turns, two messages for each, so
            // 3 turns stand for 6 messages. The doubling stops at the maximum instead of wrapping.
            const uint64_t messages = s.resume->messages != 0
                                          ? s.resume->messages
                                          : (s.resume->turns > std::numeric_limits<uint64_t>::max() / 2
                                                 ? std::numeric_limits<uint64_t>::max()
                                                 : s.resume->turns * 2);
            recorded.skip = static_cast<size_t>(std::min<uint64_t>(messages, std::numeric_limits<size_t>::max()));
            recorded.continuing = true;
            AgyInputResult read = agy_turn_input_read(body, recorded);
            const auto* failed = std::get_if<AgyFailure>(&read);
            if (!std::holds_alternative<AgyEffortChanged>(read) &&
                !(failed && failed->code == AgyErrorCode::ConversationChanged)) {
                if (failed)
                    return std::unexpected(*failed);
                resumed = std::move(read);
                fresh = std::move(recorded);
            }
        }
    AgyInputResult read = resumed ? std::move(*resumed) : agy_turn_input_read(body, s.transcript);
    if (std::holds_alternative<AgyEffortChanged>(read)) {
        // After a change of effort the same request is read again against an empty transcript. The
        // old child and conversation are dropped once that has succeeded, so a request that cannot
        // be read leaves them running.
        read = agy_turn_input_read(body, AgyTranscript{});
        if (std::holds_alternative<AgyEffortChanged>(read))
            return fail_now(AgyErrorCode::ConversationChanged);
        if (auto* failed = std::get_if<AgyFailure>(&read))
            return std::unexpected(*failed);
        denied_take(s);
        s.child.reset();
        conversation_clear(s);
        s.resume.reset();
        fresh = AgyTranscript{};
    }
    if (auto* failed = std::get_if<AgyFailure>(&read))
        return std::unexpected(*failed);
    // A reference into read, which therefore has to stay unchanged until the turn is over; the
    // TurnIo below takes its model from it.
    const AgyTurnInput& input = std::get<AgyTurnInput>(read);

    // A stop that came while the request was being read closes the session without starting a
    // child or sending input, and returns quietly as a stop during the turn does.
    if (stop_set(s)) {
        denied_take(s);
        s.in_flight = true;
        s.child.reset();
        s.resume.reset();
        s.closed = true;
        return {};
    }
    // Reading the request counts against the turn limit, so a spent limit is noticed before a
    // child is started.
    if (Clock::now() - limits.start >= limits.turn)
        return fail_now(AgyErrorCode::DeadlineExceeded);
    if (!s.child) {
        if (fresh)
            s.transcript = std::move(*fresh);
        std::vector<std::pair<std::string, std::optional<std::string>>> overrides = s.setup.env_overrides;
        // Shared by the sessions of the process and atomic, so children started on different
        // threads get different names: agy-cli/0, agy-cli/1 and so on.
        static std::atomic<uint64_t> children{0};
        if (s.setup.run_name)
            overrides.emplace_back("QUARNEL_RUN", s.setup.run_name("agy-cli/" + std::to_string(children++)));
        std::optional<AgyResumeState> resume = std::exchange(s.resume, std::nullopt);
        AgyLaunch launch{.program = s.setup.program,
                         .working_dir = s.setup.working_dir,
                         .args = agy_child_args(input.model, input.effort,
                                                resume ? std::optional<std::string>(resume->id) : std::nullopt),
                         .env = agy_child_env(s.setup.getenv, overrides)};
        s.child = AgyChild::start(std::move(launch));
        if (resume) {
            s.expected_conversation_id = resume->id;
            // The recorded totals become the baseline, and a results_seen of 1 makes answer_close
            // use them. With 1000 input tokens recorded and 1200 in the next result, the turn
            // reports 200.
            if (resume->usage) {
                s.usage_snapshot = resume->usage;
                s.results_seen = 1;
            }
        }
    } else if (!s.child->shared()->stderr_done.load()) {
        // Verdicts from the previous turn must not explain a failure of this one. Once the error
        // output has ended they are kept, as they then tell why the child is gone.
        s.child->shared()->flags.store(0);
        s.child->shared()->reset.store(0);
    }

    // Stays set until the answer is in the transcript. agy_resume_snapshot gives no record
    // meanwhile, so a half-finished turn is not saved.
    s.in_flight = true;
    TurnIo io{s, chunks, steps, input.model, input.effort};
    const std::string line = agy_input_record(agy_input_content(input));
    auto answer = turn_run(io, line, limits);
    if (!answer) {
        // Copied first because failure_finish chooses the code by it.
        s.output_seen_last = s.output_seen;
        const AgyFailure mapped = failure_finish(s, answer.error());
        session_close(s);
        // A turn the caller stopped ends quietly; one agy cancelled on its own is a failure the
        // person reads, not a dropped stream.
        if (mapped.code == AgyErrorCode::Stopped && stop_set(s))
            return {};
        return std::unexpected(mapped);
    }
    s.output_seen_last = s.output_seen;
    denied_take(s);
    // A turn that succeeded proves the account is signed in, so the mark kept under its label is
    // lifted.
    accounts::signed_out_clear_name(s.setup.label);
    // When nothing is left after the follow-ups are stripped, the exchange is not recorded and the
    // session is closed.
    if (agy_strip_follow_ups(*answer).empty()) {
        session_close(s);
        return {};
    }
    agy_transcript_append(s.transcript, input, *answer);
    s.in_flight = false;
    return {};
}

// Opens a closed session again with an empty transcript and conversation; its child was already
// dropped on closing. An open session is left untouched.
void agy_session_revive(AgySession& s)
{
    if (!s.closed)
        return;
    s.closed = false;
    s.in_flight = false;
    s.transcript = AgyTranscript{};
    s.transcript.last_only = true;
    conversation_clear(s);
}

namespace {

// What a reset and a new conversation key both empty: the child, the conversation and the
// recorded one.
void conversation_restart(AgySession& s)
{
    // Unlike session_close this leaves in_flight false, so the next turn is accepted and starts a
    // new child.
    s.child.reset();
    s.in_flight = false;
    s.transcript = AgyTranscript{};
    conversation_clear(s);
    s.resume.reset();
}

// An account without a label and one named agy-cli are treated as the same account.
std::string_view account_or_plain(std::string_view account) { return account.empty() ? "agy-cli" : account; }

} // namespace

void agy_session_reset(AgySession& s)
{
    // Taken while the child still exists, so a denial noted in its flags survives the reset.
    denied_take(s);
    conversation_restart(s);
    s.output_seen_last = false;
}

void agy_session_set_conversation_key(AgySession& s, std::string_view key)
{
    // The first key is just stored and the same key changes nothing; a different key drops the
    // conversation that belonged to the old one.
    if (s.conversation_key && *s.conversation_key != key)
        conversation_restart(s);
    s.conversation_key = std::string(key);
}

// Describes the conversation so that a later session can go on with it. Nothing is returned while
// a turn is unfinished or the session closed, or before there is an id, a model and at least one
// message.
std::optional<AgyResumeState> agy_resume_snapshot(const AgySession& s)
{
    if (s.in_flight || s.conversation_id.empty() || !text::utf8_is_valid(s.conversation_id) || !s.transcript.model ||
        s.transcript.messages.empty())
        return std::nullopt;
    AgyResumeState state;
    state.id = s.conversation_id;
    state.cwd = s.setup.working_dir;
    state.model = *s.transcript.model;
    state.account = s.setup.label;
    state.effort = s.transcript.effort;
    const uint64_t delivered = s.transcript.messages.size();
    // Messages skipped as already recorded are counted with those delivered since: a skip of 6 and
    // 2 new ones give 8 messages and 4 turns. The sum stops at the maximum.
    state.messages = delivered > std::numeric_limits<uint64_t>::max() - s.transcript.skip
                         ? std::numeric_limits<uint64_t>::max()
                         : delivered + s.transcript.skip;
    state.turns = state.messages / 2;
    state.usage = s.usage_snapshot;
    return state;
}

// Takes a recorded conversation for the next child to resume. A running child has its own
// conversation, so the offer is then ignored; without one, an offer that is missing or does not
// fit also removes an earlier one.
void agy_resume_adopt(AgySession& s, std::optional<AgyResumeState> offered)
{
    if (s.child)
        return;
    // The id becomes a command-line value as the model does: the model's check holds for it.
    const auto fits = [&](const AgyResumeState& r) {
        // The record must come from the same working directory and account and hold at least one
        // turn or message; otherwise there would be nothing to go on with.
        return r.cwd == s.setup.working_dir && (r.turns != 0 || r.messages != 0) && !agy_model_name_check(r.id) &&
               !text::trim_unicode_white_space(r.model).empty() && account_or_plain(r.account) == account_or_plain(s.setup.label);
    };
    if (offered && fits(*offered))
        s.resume = std::move(offered);
    else
        s.resume.reset();
}

// Names a launch by program, environment overrides and label. The conversation is not part of it,
// so sessions started the same way share one signed-out mark.
accounts::AgyLaunchKey agy_launch_key_of(const AgySession& s)
{
    return accounts::AgyLaunchKey{s.setup.program, s.setup.env_overrides, s.setup.label};
}

// Turns a pending setup into a live session in place; a connection that is already live is left
// alone. If the program is missing the setup stays pending, so a later call can try again.
std::expected<void, std::string> agy_connection_activate(AgyConnectionState& connection)
{
    auto* pending = std::get_if<AgyConnectionSetup>(&connection);
    if (!pending)
        return {};
    if (pending->program.empty())
        return std::unexpected(state::ui_text(
            "agy executable not found; install agy or set QUARNEL_AGY to its absolute path"));
    AgySession live;
    live.setup = std::move(*pending);
    // A hint of white space alone counts as none; otherwise a sign-in failure would be reported
    // with a blank explanation.
    if (live.setup.sign_in_hint && text::trim_unicode_white_space(*live.setup.sign_in_hint).empty())
        live.setup.sign_in_hint.reset();
    // A launch the parent found signed out is refused until its sign-in files change.
    if (live.setup.signed_out)
        accounts::signed_out_mark_launch(agy_launch_key_of(live), account_or_plain(live.setup.label),
                                         signin_files(live));
    if (std::optional<std::string> key = std::exchange(live.setup.conversation_key, std::nullopt))
        agy_session_set_conversation_key(live, *key);
    agy_resume_adopt(live, std::exchange(live.setup.resume, std::nullopt));
    // Ends the life of the setup that pending points to, so this comes after the last use of it.
    connection = std::move(live);
    return {};
}

namespace {

// Connects the agent loop to one agy session. The state starts as a setup and becomes a session in
// session_prepare, which has to succeed before session_start, because that one takes the live
// session without a check.
class AgyCliDelegate final : public AgyDelegate {
public:
    explicit AgyCliDelegate(AgyConnectionSetup setup) : m_state(std::move(setup)) {}

    std::expected<void, std::string> session_prepare(AgyCli& agy) override
    {
        // What the agent loop handed over since the last turn reaches the pending state, which
        // the activation passes on, or the live session.
        std::optional<std::string> key = std::exchange(agy.pending_thread_id, std::nullopt);
        // The offer has its own flag because an empty record is a meaningful offer: it removes the
        // recorded conversation. Both values are taken out as they are read, so one handover is
        // applied once.
        const bool offered = std::exchange(agy.session_record_offered, false);
        if (auto* pending = std::get_if<AgyConnectionSetup>(&m_state)) {
            if (key)
                pending->conversation_key = std::move(key);
            if (offered)
                pending->resume = agy.session_record;
            if (auto activated = agy_connection_activate(m_state); !activated)
                return activated;
            return {};
        }
        AgySession& live = std::get<AgySession>(m_state);
        // The key goes first: a changed key empties the recorded conversation and would wipe out
        // an offer adopted before it.
        if (key)
            agy_session_set_conversation_key(live, *key);
        if (offered)
            agy_resume_adopt(live, agy.session_record);
        return {};
    }

    std::expected<void, AgyTurnError> session_start(AgyCli& agy, std::string_view body, TimeLimit limit,
                                                    const ChunkSink& chunks, const AgyStepSink& steps) override
    {
        AgySession& session = std::get<AgySession>(m_state);
        // The flag of the running exchange is preferred and the one for the next exchange is the
        // fallback; stop_set looks at this flag and the session's.
        session.stop_exchange = agy.running_cancel ? agy.running_cancel : agy.next_cancel;
        session.stop_session = agy.send_flag;
        const AgyChunkSink chunk_sink = [&](std::string_view event) { chunks(event); };
        const AgySteps step_sink = [&](const accounts::AgyStep& step) { steps(step); };
        auto ran = agy_turn_send(session, body, limit, chunk_sink, step_sink);
        // Updated before the result is looked at, so a failed turn refreshes them too. After a
        // failure that closed the session there is no child and no record.
        agy.child_running = session.child != nullptr;
        agy.session_record = agy_resume_snapshot(session);
        if (!ran)
            return std::unexpected(AgyTurnError{agy_failure_text(ran.error(), state::lang_translates_now())});
        return {};
    }

    void session_revive(AgyCli&) override
    {
        if (auto* live = std::get_if<AgySession>(&m_state))
            agy_session_revive(*live);
    }

    void session_reset(AgyCli& agy) override
    {
        // Also withdraws an offer that session_prepare has not yet taken, which would otherwise
        // bring the old conversation back.
        agy.session_record_offered = false;
        if (auto* pending = std::get_if<AgyConnectionSetup>(&m_state))
            pending->resume.reset();
        else
            agy_session_reset(std::get<AgySession>(m_state));
    }

    std::optional<std::string> turn_error_message(AgyCli&) override
    {
        auto* live = std::get_if<AgySession>(&m_state);
        if (!live)
            return std::nullopt;
        // Gathers a denial that reached the error output after the turn had ended. The exchange
        // below clears the report, so one denial gives one message.
        denied_take(*live);
        if (!std::exchange(live->denied_report, false))
            return std::nullopt;
        return agy_failure_text(fail(AgyErrorCode::ActionDenied), state::lang_translates_now());
    }

private:
    AgyConnectionState m_state;
};

} // namespace

std::shared_ptr<AgyDelegate> agy_delegate_new(AgyConnectionSetup setup)
{
    return std::make_shared<AgyCliDelegate>(std::move(setup));
}

} // namespace quarnel::agent::agy
