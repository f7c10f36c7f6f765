/*
 * Writes turn statistics and token usage as JSON, and reads them back or merely checks them.
 * Reading walks an object member by member: the key is mapped to an enum value, which selects the
 * field and the reader for its value. The same templates serve both modes, so a check accepts and
 * refuses what a keeping read does. Checking first tries two quick passes over the bytes, which
 * work on their own cursors, and falls back to the full walk from the same start. A change to the
 * written form therefore touches the writer, the field reader and possibly both quick passes.
 */
#include "agent/journal/signature.h"
#include "agent/journal/signature_check.h"
#include "agent/journal/line_steps.h"

#include "agent/journal/records/record_json.h"
#include "json/members.h"
#include "json/record_steps.h"
#include "platform/error.h"
#include "text/packed_texts.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace quarnel::agent {

namespace {

// Indexed by the numeric value of the subject enum, so the words must stand in the enumerators'
// order. The field reader compares against the same words when it reads `of`; a new subject needs
// a word here and a branch there.
constexpr auto SUBJECT_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"turn", "fold", "advisor", "task"});
});

// Leaves a zero out of the object altogether. A reader that meets no such member leaves the field
// as it was initialised, so absence stands for zero and lines stay short.
void member_u64_nonzero(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    if (value != 0)
        json::jsonw_member_u64(w, key, value);
}

} // namespace

// Writes a whole object with its own braces, unlike write_usage_json, which writes only members.
// The caller puts the key first when the object is a member's value.
void write_usage_object(const ai::Usage& usage, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    // The two counts every usage holds, as the member steps write them, put together in place and
    // added in one move: an answer's line carries them.
    constexpr std::string_view IN = R"("in":)", OUT = R"(,"out":)";
    // Room for both keys and two numbers of 20 digits, the longest a uint64_t can have, so
    // to_chars cannot run out of space and its error code needs no test. With 12 in and 7 out, the
    // bytes appended are "in":12,"out":7.
    char counts[IN.size() + OUT.size() + 2 * 20];
    char* at = std::copy(IN.begin(), IN.end(), counts);
    at = std::to_chars(at, counts + sizeof counts, usage.input).ptr;
    at = std::copy(OUT.begin(), OUT.end(), at);
    at = std::to_chars(at, counts + sizeof counts, usage.output).ptr;
    w.buffer.append(counts, static_cast<size_t>(at - counts));
    // The bytes above went straight into the buffer, past the writer's member steps, so the writer
    // has to be told that a member came before. Without this the next member would follow with no
    // comma.
    w.comma_pending = true;
    member_u64_nonzero(w, "cr", usage.cache_read);
    member_u64_nonzero(w, "cw", usage.cache_write);
    member_u64_nonzero(w, "cw1h", usage.cache_write_1h);
    member_u64_nonzero(w, "ws", usage.web_search_requests);
    // The cost is optional rather than zero when missing: a cost of 0 is written, and only an
    // absent one is left out.
    if (usage.cost)
        json::jsonw_member_u64(w, "cost", *usage.cost);
    // Web searches without a cost also mark the cost as partial. A usage with 2 searches, no cost
    // and the flag unset is written with cost_partial true, and so reads back with the flag set.
    if (usage.cost_partial || (usage.web_search_requests != 0 && !usage.cost)) {
        json::jsonw_key(w, "cost_partial");
        json::jsonw_bool(w, true);
    }
    json::jsonw_end_object(w);
}

// Adds members to an object the caller has already opened and will close. The order matters for
// speed: `of`, `by`, `ms`, `input`, `output` first and nothing else is the form
// written_turn_signature matches literally. Moving one of them would still give readable JSON, but
// each plain turn would then miss that quickest check.
void write_usage_json(const TurnSignature& s, json::JsonWriter& w)
{
    json::jsonw_key(w, "of");
    json::jsonw_string(w, SUBJECT_WORDS[static_cast<size_t>(s.subject)]);
    if (s.subject == SignatureSubject::Task) {
        json::jsonw_key(w, "id");
        json::jsonw_string_bytes(w, s.task_id);
    }
    json::jsonw_key(w, "by");
    json::jsonw_begin_array(w);
    for (const SignatureModel& m : s.models) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "model");
        json::jsonw_string_bytes(w, m.model);
        // Flags are written only when true. They stand between the model and the effort, so a
        // model with a flag set does not match the literal form of a plain turn and is left to
        // CompactSignature.
        if (m.fallback) {
            json::jsonw_key(w, "fallback");
            json::jsonw_bool(w, true);
        }
        if (m.limits) {
            json::jsonw_key(w, "limits");
            json::jsonw_bool(w, true);
        }
        if (m.effort) {
            json::jsonw_key(w, "effort");
            json::jsonw_string(w, ai::effort_word(*m.effort));
        }
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_member_u64(w, "ms", s.duration_ms);
    json::jsonw_member_u64(w, "input", s.input);
    json::jsonw_member_u64(w, "output", s.output);
    member_u64_nonzero(w, "thinking", s.thinking);
    // A nested usage object, which CompactSignature does not follow. Statistics holding `request`
    // or `calls` are therefore checked by the full walk.
    if (s.request) {
        json::jsonw_key(w, "request");
        write_usage_object(*s.request, w);
    }
    if (s.cost)
        json::jsonw_member_u64(w, "cost", *s.cost);
    if (s.cost_partial) {
        json::jsonw_key(w, "cost_partial");
        json::jsonw_bool(w, true);
    }
    if (!s.about.empty()) {
        json::jsonw_key(w, "about");
        json::jsonw_string_bytes(w, s.about);
    }
    if (s.stop) {
        json::jsonw_key(w, "stop");
        json::jsonw_string(w, ai::stop_reason_word(*s.stop));
    }
    member_u64_nonzero(w, "requests", s.requests);
    member_u64_nonzero(w, "cache_read", s.cache_read);
    member_u64_nonzero(w, "cache_write", s.cache_write);
    member_u64_nonzero(w, "wait_ms", s.wait_ms);
    member_u64_nonzero(w, "cleared_uses", s.cleared_uses);
    member_u64_nonzero(w, "cleared_tokens", s.cleared_tokens);
    member_u64_nonzero(w, "cleared_calls", s.cleared_calls);
    if (!s.calls.empty()) {
        json::jsonw_key(w, "calls");
        json::jsonw_begin_object(w);
        for (const auto& [name, count] : s.calls)
            json::jsonw_member_u64(w, name, count);
        json::jsonw_end_object(w);
    }
    member_u64_nonzero(w, "edits", s.edits);
    member_u64_nonzero(w, "refused", s.refused);
}

namespace {

// A counter inside a usage object: an integer, a negative one read as 0; any other form fails.
json::JsonResult<uint64_t> signature_usage_counter(json::JsonReader& reader) { return json_read_u64_floor0(reader); }

// The readers below either keep what they read (KEEP) or only pass over it, failing exactly where
// the keeping reading fails: the journal's line reader checks a `signed` value that way, without
// building the statistics it then keeps as written.

template <bool KEEP>
json::JsonResult<void> string_into(json::JsonReader& reader, std::string& into)
{
    if constexpr (KEEP) {
        into = QUARNEL_TRY(json_read_owned_string(reader));
    } else {
        // A plain string, nearly every one, passes as read; any other is checked the full way.
        json::JsonReader at = reader;
        // The attempt runs on a copy, and the real reader moves only on success. When the string
        // has a backslash or does not read, the full check starts again at the opening quote and
        // decides the outcome or the error.
        if (const auto raw = json::json_read_string_inline(at); raw && !raw->has_backslash) {
            reader = at;
            return {};
        }
        QUARNEL_TRY(json_check_owned_string(reader));
    }
    return {};
}

template <bool KEEP>
json::JsonResult<void> signature_calls_read(json::JsonReader& reader, std::vector<std::pair<std::string, uint64_t>>& calls)
{
    // Emptied first so that a repeated `calls` member replaces the earlier one instead of adding
    // to it. Within one object a repeated tool name is not merged: both pairs are kept, in the
    // order read.
    calls.clear();
    return json::json_each_member_inline(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        const uint64_t count = QUARNEL_TRY(json_read_count(reader));
        // The tool's name as its key's bytes stand (escapes not decoded).
        if constexpr (KEEP)
            calls.emplace_back(text::utf8_lossy(key.bytes), count);
        return {};
    });
}

template <bool KEEP>
json::JsonResult<void> signature_read_by(json::JsonReader& reader, std::vector<SignatureModel>& models)
{
    // As with the calls, a second `by` replaces the first. When only checking, nothing is pushed,
    // so the list stays empty whatever the array holds.
    models.clear();
    QUARNEL_TRY(json::json_begin_inline(reader, '['));
    // Declared outside the loop so its storage can serve each model in turn. An old word cannot
    // leak into the next model, since the string is read anew before it is parsed.
    std::string effort;
    while (QUARNEL_TRY(json::json_array_has_next_inline(reader))) {
        SignatureModel model;
        auto walked = json::json_each_member_inline(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
            if (json::json_key_is(key, "model"))
                return string_into<KEEP>(reader, model.model);
            if (json::json_key_is(key, "fallback"))
                model.fallback = QUARNEL_TRY(json::json_read_bool(reader));
            else if (json::json_key_is(key, "limits"))
                model.limits = QUARNEL_TRY(json::json_read_bool(reader));
            else if (json::json_key_is(key, "effort")) {
                QUARNEL_TRY(string_into<KEEP>(reader, effort));
                if constexpr (KEEP)
                    model.effort = ai::effort_parse_word(effort);
            } else
                return json::json_skip_value(reader);
            return {};
        });
        if (!walked)
            return std::unexpected(walked.error());
        if constexpr (KEEP)
            models.push_back(std::move(model));
    }
    return {};
}

// A statistics object's keys, told apart once by length and a byte or two.
enum class SignatureKey : uint8_t {
    Other, Ms, Input, Output, Thinking, Requests, CacheRead, CacheWrite, WaitMs, ClearedUses, ClearedTokens,
    ClearedCalls, Edits, Refused, Of, Id, By, Request, Cost, CostPartial, About, Stop, Calls
};

// Length and a byte or two pick a single candidate, and the full comparison in `is` then decides,
// so an unknown key of a matching length still ends as Other. For "refused" and "request", both 7
// long and starting with "re", the third letter tells them apart. A new key must be added under
// its exact length, and must differ from its neighbours there in a byte that is tested.
SignatureKey signature_key_of(std::string_view k)
{
    using enum SignatureKey;
    auto is = [&](std::string_view name, SignatureKey key) { return k == name ? key : Other; };
    switch (k.size()) {
    case 2:
        switch (k[0]) {
        case 'm': return is("ms", Ms);
        case 'o': return is("of", Of);
        case 'i': return is("id", Id);
        case 'b': return is("by", By);
        default: return Other;
        }
    case 4:
        return k[0] == 'c' ? is("cost", Cost) : is("stop", Stop);
    case 5:
        switch (k[0]) {
        case 'i': return is("input", Input);
        case 'e': return is("edits", Edits);
        case 'a': return is("about", About);
        case 'c': return is("calls", Calls);
        default: return Other;
        }
    case 6:
        return is("output", Output);
    case 7:
        return k[0] == 'w' ? is("wait_ms", WaitMs) : k[2] == 'f' ? is("refused", Refused) : is("request", Request);
    case 8:
        return k[0] == 't' ? is("thinking", Thinking) : is("requests", Requests);
    case 10:
        return is("cache_read", CacheRead);
    case 11:
        return is("cache_write", CacheWrite);
    case 12:
        // Both names have 12 letters and start with 'c', so the second letter, 'l' or 'o',
        // separates them.
        return k[1] == 'l' ? is("cleared_uses", ClearedUses) : is("cost_partial", CostPartial);
    case 13:
        return is("cleared_calls", ClearedCalls);
    case 14:
        return is("cleared_tokens", ClearedTokens);
    default:
        return Other;
    }
}

// A key as it names a field: its bytes, or its decoded text when it holds an escape (one that
// does not decode names none).
SignatureKey signature_key_of(const json::JsonRawStr& key)
{
    if (!key.has_backslash)
        return signature_key_of(key.bytes);
    std::string decoded;
    if (!json::json_unescape_into(key.bytes, decoded))
        return SignatureKey::Other;
    return signature_key_of(std::string_view(decoded));
}

// Reads the value of one member into its field. False means the key is unknown and its value has
// not been consumed: the caller must skip the value before going on, or the walk would lose its
// place. True means the value was read, and a repeated key overwrites the earlier value.
template <bool KEEP>
json::JsonResult<bool> signature_field_read(TurnSignature& s, const json::JsonRawStr& key, json::JsonReader& reader)
{
    using enum SignatureKey;
    const SignatureKey field = signature_key_of(key);
    // The plain counters share one read through this pointer; null after the switch means the key
    // belongs to the second switch. Counters are stored even when only checking, as that needs no
    // allocation.
    uint64_t* count = nullptr;
    switch (field) {
    case Ms: count = &s.duration_ms; break;
    case Input: count = &s.input; break;
    case Output: count = &s.output; break;
    case Thinking: count = &s.thinking; break;
    case Requests: count = &s.requests; break;
    case CacheRead: count = &s.cache_read; break;
    case CacheWrite: count = &s.cache_write; break;
    case WaitMs: count = &s.wait_ms; break;
    case ClearedUses: count = &s.cleared_uses; break;
    case ClearedTokens: count = &s.cleared_tokens; break;
    case ClearedCalls: count = &s.cleared_calls; break;
    case Edits: count = &s.edits; break;
    case Refused: count = &s.refused; break;
    default: break;
    }
    if (count) {
        *count = QUARNEL_TRY(json_read_count(reader));
        return true;
    }
    switch (field) {
    case Of: {
        std::string word;
        QUARNEL_TRY(string_into<KEEP>(reader, word));
        // An unknown word is not an error: it reads as Turn. A check therefore needs only to know
        // that the value is a string.
        if constexpr (KEEP)
            s.subject = word == "fold"      ? SignatureSubject::Fold
                        : word == "advisor" ? SignatureSubject::Advisor
                        : word == "task"    ? SignatureSubject::Task
                                            : SignatureSubject::Turn;
        break;
    }
    case Id:
        QUARNEL_TRY(string_into<KEEP>(reader, s.task_id));
        // An id marks the statistics as a task's even without an `of` member. Members apply in the
        // order read, so an `of` that comes later can still change the subject.
        s.subject = SignatureSubject::Task;
        break;
    case By:
        if constexpr (KEEP)
            s.models = QUARNEL_TRY(turn_signature_read_by(reader));
        else
            QUARNEL_TRY(signature_read_by<false>(reader, s.models));
        break;
    case Request:
        // Read the same way in both modes; the check has no separate path for a usage object.
        s.request = QUARNEL_TRY(usage_read_json(reader));
        break;
    case Cost:
        s.cost = QUARNEL_TRY(json_read_count(reader));
        break;
    case CostPartial:
        s.cost_partial = QUARNEL_TRY(json::json_read_bool(reader));
        break;
    case About:
        QUARNEL_TRY(string_into<KEEP>(reader, s.about));
        break;
    case Stop: {
        std::string word;
        QUARNEL_TRY(string_into<KEEP>(reader, word));
        if constexpr (KEEP)
            s.stop = ai::stop_reason_parse_journal(word);
        break;
    }
    case Calls:
        QUARNEL_TRY(signature_calls_read<KEEP>(reader, s.calls));
        break;
    default:
        return false;
    }
    return true;
}

template <bool KEEP>
JournalLineResult<void> signature_read(TurnSignature& signature, json::JsonReader& reader)
{
    // Unknown members are passed over, so extra keys do not make a line fail. An error from the
    // walk is turned into the journal's own error form here, at the outer edge.
    auto walked = json::json_each_member_inline(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (!QUARNEL_TRY(signature_field_read<KEEP>(signature, key, reader)))
            return json::json_skip_value(reader);
        return {};
    });
    if (!walked)
        return std::unexpected(journal_parse_error_text(walked.error()));
    return {};
}

} // namespace

namespace {

// The compact form the journal's writer gives a statistics object, checked in one pass over its
// bytes: no white space, keys without escapes, counts as plain integers, texts without escapes,
// `by` a list of models of that form. Every value of that form passes the full check, which ends
// where this one does; any other form is left to the full check from the start.
class CompactSignature {
public:
    // The reader is built on the whole text, not on the part from `at`, so the positions it
    // reports and m_i are offsets into the same text and can be exchanged directly.
    explicit CompactSignature(std::string_view text, size_t at)
        : m_reader(text), m_data(text.data()), m_n(text.size()), m_i(at)
    {
    }

    // The position just past the object, or none for a form this check does not know.
    std::optional<size_t> object()
    {
        if (!take('{'))
            return std::nullopt;
        if (take('}'))
            return m_i;
        // A comma demands another key, so {"ms":1,} fails at key_read. Giving up halfway costs
        // nothing but time, because the caller's reader has not moved.
        do {
            const std::optional<std::string_view> key = key_read();
            if (!key || !value(signature_key_of(*key)))
                return std::nullopt;
        } while (take(','));
        if (!take('}'))
            return std::nullopt;
        return m_i;
    }

private:
    bool take(char c)
    {
        if (m_i < m_n && m_data[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }

    // A string without escape at the cursor; its bytes, the cursor past its closing quote. Keys and
    // words are short: a longer string is left to the full check.
    std::optional<std::string_view> plain_string()
    {
        // Each string starts from a fresh copy at offset 0 moved forward by m_i. The cursor takes
        // the copy's position only on success.
        json::JsonReader at = m_reader;
        json::json_advance(at, m_i);
        const std::optional<std::string_view> bytes = json::json_take_short_string(at);
        if (bytes)
            m_i = at.position();
        return bytes;
    }

    std::optional<std::string_view> key_read()
    {
        const std::optional<std::string_view> key = plain_string();
        if (!key || !take(':'))
            return std::nullopt;
        return key;
    }

    // A non-negative integer of 1 to 15 digits, no leading zero, that a byte other than a number's
    // ends, as the count reader reads in place.
    bool count()
    {
        const size_t start = m_i;
        while (m_i < m_n && m_data[m_i] >= '0' && m_data[m_i] <= '9')
            ++m_i;
        const size_t digits = m_i - start;
        // At most 15 digits keeps the value far below the uint64_t limit, so no overflow test is
        // needed. "0" passes, "07" does not, and a 16-digit number is left to the full check.
        if (digits == 0 || digits > 15 || (digits > 1 && m_data[start] == '0'))
            return false;
        // At the end of the text a comma is assumed, so the count itself passes; object() then
        // finds neither a comma nor a brace and still refuses the form.
        const char next = m_i < m_n ? m_data[m_i] : ',';
        return next == ',' || next == '}';
    }

    bool boolean()
    {
        const std::string_view rest(m_data + m_i, m_n - m_i);
        const size_t length = rest.starts_with("true") ? 4 : rest.starts_with("false") ? 5 : 0;
        // The cursor moves even if the byte after the word is wrong. That does no harm, as a false
        // result ends the whole pass.
        m_i += length;
        return length != 0 && m_i < m_n && (m_data[m_i] == ',' || m_data[m_i] == '}');
    }

    // `by`: models of plain texts and flags.
    bool models()
    {
        if (!take('['))
            return false;
        if (take(']'))
            return true;
        do {
            if (!take('{'))
                return false;
            // An empty model object is allowed. In a do-while, `continue` goes to the comma test,
            // so the next model or the end of the list is looked for as usual.
            if (take('}'))
                continue;
            do {
                const std::optional<std::string_view> key = key_read();
                if (!key)
                    return false;
                const bool known = *key == "model" || *key == "effort" ? plain_string().has_value()
                                   : *key == "fallback" || *key == "limits" ? boolean()
                                                                           : false;
                if (!known)
                    return false;
            } while (take(','));
            if (!take('}'))
                return false;
        } while (take(','));
        return take(']');
    }

    bool value(SignatureKey key)
    {
        using enum SignatureKey;
        // Checks the kind of value only, not its meaning: any short plain string will do for `of`
        // or `stop`, just as in the full check. Nested objects and unknown keys return false,
        // which hands the whole object to the full walk.
        switch (key) {
        case Ms: case Input: case Output: case Thinking: case Requests: case CacheRead: case CacheWrite:
        case WaitMs: case ClearedUses: case ClearedTokens: case ClearedCalls: case Edits: case Refused: case Cost:
            return count();
        case Of: case Id: case About: case Stop:
            return plain_string().has_value();
        case By:
            return models();
        case CostPartial:
            return boolean();
        case Request: case Calls: case Other:
            return false;
        }
        return false;
    }

    json::JsonReader m_reader; // at the text's start: the string steps go on from a copy
    const char* m_data;
    size_t m_n;
    size_t m_i;
};

} // namespace

namespace {

// A count as the count reader reads it in place, that a comma or the object's end follows.
[[gnu::always_inline]] inline bool take_written_count(json::JsonReader& reader)
{
    // Works on a copy, so the caller's reader stays before the number unless both the number and
    // the byte after it fit. That byte is looked at but not consumed; the literals that follow
    // expect to find it.
    json::JsonReader at = reader;
    if (!line::take_count(at) && !json::json_read_i64_inline(at))
        return false;
    const std::string_view text = at.text();
    if (at.position() >= text.size() || (text[at.position()] != ',' && text[at.position()] != '}'))
        return false;
    reader = at;
    return true;
}

// The statistics of a plain turn byte for byte as the writer puts them,
// `{"of":"turn","by":[{"model":M,"effort":E}],"ms":N,"input":N,"output":N}` (the effort may be
// missing) with short plain texts: the position past the object, or none for any other form.
std::optional<size_t> written_turn_signature(const json::JsonReader& reader)
{
    json::JsonReader at = reader;
    if (!json::json_take_literal(at, R"({"of":"turn","by":[{"model":)") || !json::json_take_short_string(at))
        return std::nullopt;
    // Without the effort literal the test is simply passed over and the closing literal comes
    // next. Once the literal has matched, though, a short string must follow.
    if (json::json_take_literal(at, R"(,"effort":)") && !json::json_take_short_string(at))
        return std::nullopt;
    if (!json::json_take_literal(at, R"(}],"ms":)") || !take_written_count(at) ||
        !json::json_take_literal(at, R"(,"input":)") || !take_written_count(at) ||
        !json::json_take_literal(at, R"(,"output":)") || !take_written_count(at) || !json::json_take_literal(at, "}"))
        return std::nullopt;
    // An offset into the whole text, not a length; the reader passed in has not moved.
    return at.position();
}

} // namespace

json::JsonResult<ai::Usage> usage_read_json(json::JsonReader& reader)
{
    // Members that are missing keep the defaults of this fresh value, which is how counts the
    // writer left out come back. A repeated member overwrites the earlier one, and the one-hour
    // cache count is accepted under two names.
    ai::Usage usage;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_is(key, "in"))
            usage.input = QUARNEL_TRY(signature_usage_counter(reader));
        else if (json::json_key_is(key, "out"))
            usage.output = QUARNEL_TRY(signature_usage_counter(reader));
        else if (json::json_key_is(key, "cr"))
            usage.cache_read = QUARNEL_TRY(signature_usage_counter(reader));
        else if (json::json_key_is(key, "cw"))
            usage.cache_write = QUARNEL_TRY(signature_usage_counter(reader));
        else if (json::json_key_is(key, "cw1h") || json::json_key_is(key, "cache_write_1h"))
            usage.cache_write_1h = QUARNEL_TRY(signature_usage_counter(reader));
        else if (json::json_key_is(key, "ws"))
            usage.web_search_requests = QUARNEL_TRY(signature_usage_counter(reader));
        else if (json::json_key_is(key, "cost"))
            usage.cost = QUARNEL_TRY(signature_usage_counter(reader));
        else if (json::json_key_is(key, "cost_partial"))
            usage.cost_partial = QUARNEL_TRY(json::json_read_bool(reader));
        else
            return json::json_skip_value(reader);
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    return usage;
}

json::JsonResult<std::vector<SignatureModel>> turn_signature_read_by(json::JsonReader& reader)
{
    std::vector<SignatureModel> models;
    QUARNEL_TRY(signature_read_by<true>(reader, models));
    return models;
}

json::JsonResult<bool> turn_signature_read_field(TurnSignature& s, const json::JsonRawStr& key,
                                                 json::JsonReader& reader)
{
    return signature_field_read<true>(s, key, reader);
}

// Consumes the member's value whether or not the key is known, so it can serve directly as the
// step of a walk over an object's members.
json::JsonResult<void> journal_signature_field_read(TurnSignature& s, const json::JsonRawStr& key,
                                                    json::JsonReader& reader)
{
    if (!QUARNEL_TRY(turn_signature_read_field(s, key, reader)))
        return json::json_skip_value(reader);
    return {};
}

JournalLineResult<TurnSignature> turn_signature_read_json(json::JsonReader& reader)
{
    TurnSignature signature;
    QUARNEL_TRY(signature_read<true>(signature, reader));
    // Done after the whole object is read, because `of` and `id` may come in either order. With
    // "id" first and "of":"turn" after it, the subject ends as Turn and the id is dropped.
    if (signature.subject != SignatureSubject::Task)
        signature.task_id.clear(); // an id only belongs to a task
    return signature;
}

JournalLineResult<void> turn_signature_check_json(json::JsonReader& reader)
{
    // The narrowest form is tried first, then the compact one, then the full walk. Both quick
    // checks take the text and a position without moving the reader, so each next attempt starts
    // at the object's opening brace.
    std::optional<size_t> end = written_turn_signature(reader);
    if (!end)
        end = CompactSignature(reader.text(), reader.position()).object();
    if (end) {
        // The end is an absolute offset while the advance is relative: an object from 40 to 130
        // moves the reader by 90, just past its closing brace.
        json::json_advance(reader, *end - reader.position());
        return {};
    }
    TurnSignature scratch; // holds only the counts; nothing is allocated
    return signature_read<false>(scratch, reader);
}

} // namespace quarnel::agent
