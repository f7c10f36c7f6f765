/*
 * Splits a received payload into a verb and fields, hands it to the reader for that verb, and
 * builds outgoing sequences by appending to a buffer the caller owns. Each verb's reader checks
 * the fields it needs and answers nullopt when the payload cannot be used. The payload and a reply
 * chunk are views into the received bytes, which must outlive them; the hello and added answers
 * copy their strings. Reply data is passed on as it came, while note_reply_parse works on JSON
 * text.
 */
#include "console/notes_wire.h"

#include <array>
#include <limits>

#include "json/reader.h"
#include "json/text.h"
#include "json/writer.h"
#include "text/ascii.h"
#include "text/base64.h"
#include "text/char_class.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::console {

namespace {

constexpr std::string_view NOTES_STRING_END = "\x1b\\";
// Reasons are cut at ":" and trimmed before they are compared, so an entry with a colon or outer
// white space could not match.
constexpr std::array<std::string_view, 6> NOTES_KEY_ERRORS = {"no_key",      "bad_key",     "expired_key",
                                                        "unknown_key", "invalid_key", "unauthorized"};
constexpr std::array<std::string_view, 4> NOTES_PASSING_ERRORS = {"busy", "too_fast", "upgrading", "rate_limited"};

bool nw_is_hex(char c) { return text::is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Decimal digits after an optional "+", at most `most`.
std::optional<uint64_t> nw_unsigned_parse(std::string_view value, uint64_t most)
{
    // One sign is dropped, so "+" alone is refused as empty and "++5" fails at its second sign.
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    uint64_t n = 0;
    for (const char c : value) {
        if (!text::is_ascii_digit(c))
            return std::nullopt;
        const uint64_t digit = uint64_t(c - '0');
        // Tests before multiplying, so n cannot overflow. With most 4294967295 and n 429496729, a
        // digit 5 passes (4294967290 / 10 is 429496729) and a digit 6 is refused (the quotient
        // falls to 429496728). `most` must be at least 9, or the subtraction could wrap.
        if (n > (most - digit) / 10)
            return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// The word a reason is compared by: trimmed, cut at its first ":", trimmed again.
std::string_view nw_reason_word(std::string_view reason)
{
    reason = text::trim_unicode_white_space(reason);
    if (const size_t colon = reason.find(':'); colon != std::string_view::npos)
        reason = reason.substr(0, colon);
    // The cut can leave white space before the colon: " Busy : wait" becomes "Busy : wait", then
    // "Busy ", then "Busy".
    return text::trim_unicode_white_space(reason);
}

template <size_t N>
bool nw_word_in(std::string_view reason, const std::array<std::string_view, N>& words)
{
    const std::string_view word = nw_reason_word(reason);
    for (const std::string_view candidate : words)
        if (text::ascii_equal_nocase(word, candidate))
            return true;
    return false;
}

template <size_t N>
bool nw_reason_in(std::string_view reason, const std::array<std::string_view, N>& words)
{
    if (nw_word_in(reason, words))
        return true;
    // The plain comparison has to come first, since a word such as "busy" is itself made of Base64
    // characters. "YnVzeQ==" fails that comparison, decodes to "busy" and is then looked up again.
    const std::optional<std::string> decoded = text::b64_decode_lenient(reason);
    return decoded && !decoded->empty() && text::utf8_is_valid(*decoded) && nw_word_in(*decoded, words);
}

void nw_write_head(std::string& out, std::string_view verb)
{
    out += NOTES_ENVELOPE;
    out += verb;
}

// Nothing is escaped: a ";" in the value would start a new field for a reader that splits as
// notes_payload_read does, so the caller must pass values without one.
void nw_write_field(std::string& out, std::string_view name, std::string_view value)
{
    out += ';';
    out += name;
    out += '=';
    out += value;
}

// Checks the type before json_read_i64 is called, so a string, null or object is turned down
// without trying to read it as a number.
bool nw_next_is_number(json::JsonReader& reader)
{
    const int c = reader.peek();
    return c == '-' || (c >= '0' && c <= '9');
}

} // namespace

std::optional<std::string_view> NotesPayload::field(std::string_view name) const
{
    // The scan goes on after a match: "seq=1;seq=2" answers "2". A field with nothing after its
    // "=" gives an empty view, which differs from nullopt for a missing one.
    std::optional<std::string_view> found;
    for (const auto& [key, value] : fields)
        if (key == name)
            found = value;
    return found;
}

std::optional<NotesPayload> notes_payload_read(std::string_view payload)
{
    NotesPayload out;
    size_t at = payload.find(';');
    // Without a ";" `at` is npos, so the whole payload is the verb and the loop below does not
    // run.
    out.verb = payload.substr(0, at);
    if (out.verb != "hello" && out.verb != "added" && out.verb != "reply")
        return std::nullopt;
    while (at != std::string_view::npos) {
        // For "added;id=a;ok=1" `at` is 5, `from` 6 and the next ";" at 10, giving "id=a"; the
        // next round starts at 11, finds no ";" and takes "ok=1" to the end. A trailing ";" gives
        // an empty piece, which is skipped.
        const size_t from = at + 1;
        at = payload.find(';', from);
        const std::string_view piece =
            payload.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        // Splitting at the first "=" keeps Base64 padding in the value: "data=YQ==" gives "YQ==".
        const size_t eq = piece.find('=');
        if (eq != std::string_view::npos)
            out.fields.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
    return out;
}

bool notes_key_valid(std::string_view key)
{
    if (key.empty() || key.size() > 64)
        return false;
    for (const char c : key)
        if (!nw_is_hex(c))
            return false;
    return true;
}

std::optional<uint64_t> notes_limit_parse(std::string_view value)
{
    return nw_unsigned_parse(value, std::numeric_limits<uint64_t>::max());
}

// The number is checked as text without conversion, so leading zeros count towards the length.
bool notes_note_number_valid(std::string_view note)
{
    if (note.empty() || note.size() > 16)
        return false;
    for (const char c : note)
        if (!text::is_ascii_digit(c))
            return false;
    return true;
}

bool notes_message_id_valid(std::string_view id)
{
    if (id.empty() || id.size() > 64)
        return false;
    for (const char c : id)
        if (!(text::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            return false;
    return true;
}

std::optional<uint32_t> notes_seq_parse(std::string_view value)
{
    const std::optional<uint64_t> n = nw_unsigned_parse(value, std::numeric_limits<uint32_t>::max());
    if (!n)
        return std::nullopt;
    // The cast loses nothing, because the parse was capped at the 32-bit maximum.
    return uint32_t(*n);
}

std::optional<NotesHelloAnswer> notes_hello_read(const NotesPayload& payload, const NotesLimits& current)
{
    if (payload.verb != "hello")
        return std::nullopt;
    // A missing "v" is accepted. The comparison is by text, so "01" or "+1" is refused.
    if (const std::optional<std::string_view> v = payload.field("v"); v && *v != "1")
        return std::nullopt;
    const std::optional<std::string_view> key = payload.field("k");
    if (!key || !notes_key_valid(*key))
        return std::nullopt;
    NotesHelloAnswer out;
    out.key.assign(*key);
    // A pane name that does not decode leaves `pane` empty but does not refuse the handshake.
    if (const std::optional<std::string_view> pane = payload.field("pane"))
        if (std::optional<std::string> decoded = text::b64_decode_lenient(*pane);
            decoded && text::utf8_is_valid(*decoded))
            out.pane = std::move(*decoded);
    out.limits = current;
    // A missing or malformed limit keeps the current value. With max_note at 131072,
    // "max_note=12x" and "max_note=0" change nothing and "max_note=+4096" sets 4096. max_options
    // passes false for zero_keeps, so "max_options=0" does set a count of zero.
    const auto limit = [&](std::string_view name, uint64_t& into, bool zero_keeps) {
        const std::optional<std::string_view> value = payload.field(name);
        if (!value)
            return;
        const std::optional<uint64_t> n = notes_limit_parse(*value);
        if (!n || (*n == 0 && zero_keeps))
            return;
        into = *n;
    };
    limit("max_note", out.limits.max_note, true);
    limit("max_title", out.limits.max_title, true);
    limit("max_brief", out.limits.max_brief, true);
    limit("max_options", out.limits.max_options, false);
    limit("max_option", out.limits.max_option, true);
    return out;
}

std::optional<NotesAdded> notes_added_read(const NotesPayload& payload)
{
    const std::optional<std::string_view> id = payload.field("id");
    if (payload.verb != "added" || !id)
        return std::nullopt;
    NotesAdded out;
    out.id.assign(*id);
    // A missing "ok" compares as nullopt and so counts as false, like any value other than "1".
    out.ok = payload.field("ok") == std::optional<std::string_view>("1");
    if (const std::optional<std::string_view> note = payload.field("note"); note && notes_note_number_valid(*note))
        out.note.emplace(*note);
    // The reason is taken whatever "ok" says, so the caller decides which of the two counts.
    if (const std::optional<std::string_view> err = payload.field("err"))
        out.err.emplace(*err);
    return out;
}

std::optional<NotesReplyChunk> notes_reply_read(const NotesPayload& payload)
{
    const std::optional<std::string_view> id = payload.field("id");
    const std::optional<std::string_view> data = payload.field("data");
    if (payload.verb != "reply" || !id || !data)
        return std::nullopt;
    // Without "seq" and "last" the defaults stand: chunk 0, and the last one, so a short reply can
    // come as a single message.
    NotesReplyChunk out;
    out.id = *id;
    out.data = *data;
    if (const std::optional<std::string_view> seq = payload.field("seq")) {
        const std::optional<uint32_t> n = notes_seq_parse(*seq);
        // A chunk with an unreadable number is refused rather than taken as chunk 0, where it
        // could pass for the start of a reply.
        if (!n)
            return std::nullopt;
        out.seq = *n;
    }
    if (const std::optional<std::string_view> last = payload.field("last"))
        out.last = *last == "1";
    return out;
}

std::string note_body_json(std::string_view title, std::string_view brief, const std::vector<std::string>& options,
                           std::string_view text, std::optional<std::string_view> note)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    // Title and text are written even when empty, unlike the optional members.
    json::jsonw_key(w, "title");
    json::jsonw_string(w, title);
    if (!brief.empty()) {
        json::jsonw_key(w, "brief");
        json::jsonw_string(w, brief);
    }
    if (!options.empty()) {
        json::jsonw_key(w, "options");
        json::jsonw_begin_array(w);
        for (const std::string& option : options)
            json::jsonw_string(w, option);
        json::jsonw_end_array(w);
    }
    json::jsonw_key(w, "text");
    json::jsonw_string(w, text);
    if (note && notes_note_number_valid(*note)) {
        json::jsonw_key(w, "note");
        json::jsonw_string(w, *note);
    }
    json::jsonw_end_object(w);
    // The buffer is a member of a local, which a plain return would copy; the move hands it over.
    return std::move(w.buffer);
}

std::optional<NoteReply> note_reply_parse(std::string_view bytes)
{
    json::JsonReader reader(bytes);
    if (reader.peek() != '{')
        return std::nullopt;
    NoteReply out;
    bool refused = false;
    const auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // Sets the flag and returns an error as well: the error ends the member's callback, and
        // the flag makes the whole reply fail at the end.
        const auto refuse = [&]() -> json::JsonResult<void> {
            refused = true;
            return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
        };
        const auto string_into = [&](std::string& into) -> json::JsonResult<void> {
            if (reader.peek() != '"')
                return refuse();
            std::optional<std::string> value = json::json_read_strict_string(reader);
            if (!value)
                return refuse();
            into = std::move(*value);
            return {};
        };
        const auto integer = [&]() -> std::optional<int64_t> {
            if (!nw_next_is_number(reader))
                return std::nullopt;
            const json::JsonResult<int64_t> n = json::json_read_i64(reader);
            return n ? std::optional<int64_t>(*n) : std::nullopt;
        };
        constexpr int64_t U32_MOST = std::numeric_limits<uint32_t>::max();
        if (json::json_key_equals(key, "id"))
            return string_into(out.id);
        if (json::json_key_equals(key, "text"))
            return string_into(out.text);
        // A string is taken as it stands. A number is padded to nine digits, so 42 becomes
        // "000000042"; 4294967295 already has ten, and the size test keeps the unsigned
        // subtraction from wrapping.
        if (json::json_key_equals(key, "note")) {
            if (reader.peek() == '"')
                return string_into(out.note);
            const std::optional<int64_t> n = integer();
            if (!n || *n < 0 || *n > U32_MOST)
                return refuse();
            std::string digits = std::to_string(*n);
            out.note = std::string(digits.size() < 9 ? 9 - digits.size() : 0, '0') + digits;
            return {};
        }
        if (json::json_key_equals(key, "n")) {
            const std::optional<int64_t> n = integer();
            if (!n)
                return refuse();
            // An integer outside 32 bits becomes 0 here, while the same value under "note" refuses
            // the reply.
            out.n = *n >= 0 && *n <= U32_MOST ? uint32_t(*n) : 0;
            return {};
        }
        if (json::json_key_equals(key, "at")) {
            const std::optional<int64_t> n = integer();
            if (!n)
                return refuse();
            out.at = *n < 0 ? 0 : uint64_t(*n);
            return {};
        }
        if (json::json_key_equals(key, "choice") || json::json_key_equals(key, "label")) {
            const bool choice = json::json_key_equals(key, "choice");
            // A null leaves the optional member as it was instead of failing on the type.
            if (reader.peek() == 'n') {
                if (!json::json_read_null(reader))
                    return refuse();
                return {};
            }
            if (!choice) {
                std::string label;
                if (json::JsonResult<void> read = string_into(label); !read)
                    return read;
                out.label = std::move(label);
                return {};
            }
            const std::optional<int64_t> n = integer();
            if (!n)
                return refuse();
            // A choice out of range is ignored and the rest of the reply still counts.
            if (*n >= 0 && *n <= U32_MOST)
                out.choice = uint32_t(*n);
            return {};
        }
        // Unknown members are tolerated, but their value must be read past so the walk can reach
        // the next member.
        return json::json_skip_value(reader);
    });
    if (refused || !walked || out.id.empty())
        return std::nullopt;
    return out;
}

void notes_write_hello(std::string_view session_id, std::string& out)
{
    out += NOTES_ENVELOPE;
    out += "hello;v=1;agent=quarnel";
    if (!session_id.empty()) {
        out += ";session=";
        // The Base64url alphabet has no ";" or control bytes, so any session id fits in a field.
        text::b64url_encode(out, session_id);
    }
    out += ";replies=1";
    out += NOTES_STRING_END;
}

void notes_write_add(std::string_view key, std::string_view id, std::string_view encoded_body, std::string& out)
{
    // A body of exactly the chunk size still goes whole, without "seq" and "last". An empty body
    // also needs this branch, because the loop below would write nothing for it.
    if (encoded_body.size() <= NOTES_CHUNK_CHARS) {
        nw_write_head(out, "add");
        nw_write_field(out, "k", key);
        nw_write_field(out, "id", id);
        nw_write_field(out, "data", encoded_body);
        out += NOTES_STRING_END;
        return;
    }
    uint64_t seq = 0;
    for (size_t at = 0; at < encoded_body.size(); at += NOTES_CHUNK_CHARS, ++seq) {
        const std::string_view chunk = encoded_body.substr(at, NOTES_CHUNK_CHARS);
        // For 8000 characters the chunks start at 0, 3584 and 7168 and hold 3584, 3584 and 832;
        // the third is last because 7168 + 3584 reaches past 8000. With 7168 characters the second
        // ends exactly at the end and is last, so no empty chunk follows.
        const bool last = at + NOTES_CHUNK_CHARS >= encoded_body.size();
        nw_write_head(out, "add");
        nw_write_field(out, "k", key);
        nw_write_field(out, "id", id);
        nw_write_field(out, "seq", std::to_string(seq));
        nw_write_field(out, "last", last ? "1" : "0");
        nw_write_field(out, "data", chunk);
        out += NOTES_STRING_END;
    }
}

void notes_write_hide(std::string_view key, std::string_view id, std::string_view note, std::string& out)
{
    // Checked before anything is appended, so a refused call leaves `out` unchanged and no
    // half-written sequence behind.
    if (key.empty() || id.empty() || !notes_note_number_valid(note))
        return;
    nw_write_head(out, "hide");
    nw_write_field(out, "k", key);
    nw_write_field(out, "id", id);
    nw_write_field(out, "note", note);
    nw_write_field(out, "hidden", "1");
    out += NOTES_STRING_END;
}

void notes_write_ack(std::string_view key, std::string_view id, std::string& out)
{
    // The id rule also keeps ";" and escape bytes out of the sequence.
    if (key.empty() || !notes_message_id_valid(id))
        return;
    nw_write_head(out, "ack");
    nw_write_field(out, "k", key);
    nw_write_field(out, "id", id);
    out += NOTES_STRING_END;
}

void notes_write_bye(std::string_view key, std::string& out)
{
    nw_write_head(out, "bye");
    nw_write_field(out, "k", key);
    out += NOTES_STRING_END;
}

// A reason found in neither list answers false here and in notes_reason_is_transient, so callers
// need a path for unclassed reasons.
bool notes_reason_is_key_error(std::string_view reason) { return nw_reason_in(reason, NOTES_KEY_ERRORS); }

bool notes_reason_is_transient(std::string_view reason) { return nw_reason_in(reason, NOTES_PASSING_ERRORS); }

} // namespace quarnel::console
