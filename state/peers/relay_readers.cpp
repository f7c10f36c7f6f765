// state/peers/relay_readers.cpp: reading relay lines.
#include "state/peers/relay_readers.h"

#include "json/reader.h"
#include "text/hex.h"
#include "text/percent_encode.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

constexpr size_t PEER_TEXT_MAX = 200;

// Tab and line feed fall under the first test, so a cleaned text holds neither, while the plain
// space 0x20 passes. The joiners U+200C and U+200D lie between two listed values and are kept;
// some scripts and joined emoji need them.
bool is_dropped(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

// The decoded key at the reader, or none on an error; `end` is set at the end of the object.
std::optional<std::string> next_key(json::JsonReader& reader, bool& end)
{
    // There are three outcomes: none for a broken key, an empty name with `end` set after the last
    // member, and a name with `end` clear. A caller has to test `end`, because a member may itself
    // have the empty key.
    json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
    if (!key)
        return std::nullopt;
    end = !key->has_value();
    std::string name;
    if (!end && !json::json_unescape_into((*key)->bytes, name))
        return std::nullopt;
    return name;
}

// The raw text of the value at the reader (none on an error).
std::optional<std::string_view> raw_value(json::JsonReader& reader)
{
    // White space is skipped before the start is noted, so the slice begins with the value's own
    // first byte. relay_message_parse relies on this when it tests the slice for a leading quote.
    reader.skip_whitespace();
    const size_t from = reader.position();
    if (!json::json_skip_value(reader))
        return std::nullopt;
    // The slice points into the reader's text and copies nothing, so the buffer behind the reader
    // must outlive it.
    return reader.text().substr(from, reader.position() - from);
}

} // namespace

std::string peer_text_clean(std::string_view text)
{
    std::string out;
    // Counts code points that were kept, not bytes, and dropped ones use up none of the limit. Two
    // hundred four-byte characters therefore give 800 bytes.
    size_t kept = 0;
    for (size_t at = 0; at < text.size() && kept < PEER_TEXT_MAX;) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        if (!is_dropped(step.code_point)) {
            text::utf8_push(out, step.code_point);
            ++kept;
        }
        at += step.length;
    }
    return out;
}

std::string peer_text_decode_clean(std::string_view text)
{
    // Decoding has to come before cleaning: "a%0Ab" first becomes a text with a line feed, which
    // the cleaning then removes. In the other order the line feed would survive.
    return peer_text_clean(text::utf8_lossy(text::url_percent_decode_lenient(text)));
}

std::optional<std::string> relay_string_value(std::string_view text)
{
    json::JsonReader reader(text);
    if (reader.peek() != '"')
        return std::nullopt;
    json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
    if (!raw)
        return std::nullopt;
    std::string out;
    // The validity test runs on the unescaped bytes, as these are what callers store and compare.
    if (!json::json_unescape_into(raw->bytes, out) || !text::utf8_is_valid(out))
        return std::nullopt;
    return out;
}

// Gives none when the line is not an object or breaks off before its closing brace; whatever
// follows that brace is not looked at. If a key occurs twice, the later value replaces the earlier
// one. The texts are decoded but not cleaned, so a caller cleans them before storing or showing
// them.
std::optional<RelayMessage> relay_message_parse(std::string_view line)
{
    json::JsonReader reader(line);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    RelayMessage m;
    for (;;) {
        bool end = false;
        const std::optional<std::string> key = next_key(reader, end);
        if (!key)
            return std::nullopt;
        if (end)
            return m;
        const std::optional<std::string_view> raw = raw_value(reader);
        if (!raw)
            return std::nullopt;
        // An unknown key gives a null field and matches no raw slice below either. Its value has
        // already been consumed by raw_value, so new members from a relay are skipped without harm
        // to the rest.
        std::string* field = *key == "op"          ? &m.op
                             : *key == "id"        ? &m.id
                             : *key == "why"       ? &m.why
                             : *key == "host"      ? &m.host
                             : *key == "kin"       ? &m.kin
                             : *key == "sid"       ? &m.sid
                             : *key == "address"   ? &m.address
                             : *key == "deck"      ? &m.deck
                             : *key == "deck_name" ? &m.deck_name
                             : *key == "machine"   ? &m.machine
                                                   : nullptr;
        // The emptying matters to dispatch: "id":7 leaves `id` empty, and a "refused" line is then
        // taken as a refusal of the session instead of one letter.
        if (field) {
            std::optional<std::string> value = relay_string_value(*raw);
            // A string that cannot be decoded is a broken line; any other kind only empties the field.
            if (!value && raw->starts_with('"'))
                return std::nullopt;
            *field = std::move(value).value_or(std::string());
        } else if (*key == "decks") {
            // The kind of value is not checked here. relay_decks_parse and relay_records_split
            // test for the opening brace or bracket and give an empty result for anything else,
            // including a member that was absent.
            m.decks = *raw;
        } else if (*key == "records") {
            m.records = *raw;
        } else if (*key == "envelope") {
            m.envelope = *raw;
        }
    }
}

// Lenient where relay_message_parse is strict: an error part way through ends the reading and
// returns the pairs gathered so far.
RelayDecks relay_decks_parse(std::string_view raw)
{
    RelayDecks decks;
    json::JsonReader reader(raw);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return decks;
    for (;;) {
        bool end = false;
        const std::optional<std::string> key = next_key(reader, end);
        if (!key || end)
            return decks;
        const std::optional<std::string_view> value = raw_value(reader);
        if (!value)
            return decks;
        // An id that is not valid UTF-8 becomes empty and its pair is skipped. Cleaning can make
        // two different keys equal, in which case the later usable name wins.
        const std::string id = text::utf8_is_valid(*key) ? peer_text_clean(*key) : std::string();
        const std::optional<std::string> name = relay_string_value(*value);
        if (id.empty() || !name)
            continue;
        std::string cleaned = peer_text_clean(*name);
        if (!cleaned.empty())
            decks[id] = std::move(cleaned);
    }
}

// Cuts the array into slices without interpreting them, so one odd element does not cost its
// neighbours. A syntax error keeps the elements before it. The slices live as long as the text
// passed in.
std::vector<std::string_view> relay_records_split(std::string_view raw)
{
    std::vector<std::string_view> elements;
    json::JsonReader reader(raw);
    if (reader.peek() != '[' || !json::json_begin_array(reader))
        return elements;
    for (;;) {
        json::JsonResult<bool> more = json::json_array_has_next(reader);
        if (!more || !*more)
            return elements;
        const std::optional<std::string_view> element = raw_value(reader);
        if (!element)
            return elements;
        elements.push_back(*element);
    }
}

std::optional<RemotePeerEntry> remote_peer_entry_parse(std::string_view raw)
{
    json::JsonReader reader(raw);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::nullopt;
    RemotePeerEntry e;
    for (;;) {
        bool end = false;
        const std::optional<std::string> key = next_key(reader, end);
        if (!key)
            return std::nullopt;
        if (end)
            break;
        const std::optional<std::string_view> value = raw_value(reader);
        if (!value)
            return std::nullopt;
        std::string* field = *key == "sid"          ? &e.sid
                             : *key == "host"       ? &e.host
                             : *key == "host_alias" ? &e.host_alias
                             : *key == "address"    ? &e.address
                             : *key == "agent"      ? &e.agent
                             : *key == "name"       ? &e.name
                             : *key == "state"      ? &e.state
                             : *key == "cwd"        ? &e.cwd
                             : *key == "branch"     ? &e.branch
                             : *key == "title"      ? &e.title
                             : *key == "native"     ? &e.native
                                                    : nullptr;
        if (field) {
            *field = peer_text_clean(relay_string_value(*value).value_or(std::string()));
        } else if (*key == "doing") {
            e.doing = doing_clip(relay_string_value(*value).value_or(std::string()));
        } else if (*key == "lease") {
            uint64_t n = 0;
            // UINT64_MAX has 20 digits, so a longer JSON integer cannot fit and is refused before
            // the loop.
            bool digits = !value->empty() && value->size() <= 20;
            for (const char c : *value) {
                if (!digits)
                    break;
                const uint64_t d = static_cast<uint64_t>(c - '0');
                // Tests for overflow before multiplying. With n = 1844674407370955161 the digit 5
                // passes and gives UINT64_MAX, while for 6 the bound is 1844674407370955160 and
                // the test fails. A sign, point, exponent or quote fails too, and the lease
                // becomes 0.
                digits = c >= '0' && c <= '9' && n <= (UINT64_MAX - d) / 10;
                if (digits)
                    n = n * 10 + d;
            }
            e.lease = digits ? n : 0;
        }
    }
    // Tested after cleaning, so a sid made up of dropped characters also discards the entry.
    if (e.sid.empty())
        return std::nullopt;
    // For a session the same object is read a second time as a presence record. If that fails, the
    // entry is still returned with its own fields and no presence.
    if (!e.sid.starts_with("pane:"))
        e.presence = relay_presence_parse(raw);
    return e;
}

std::optional<PeerPresence> relay_presence_parse(std::string_view raw)
{
    std::optional<PeerPresence> record = presence_parse(raw);
    if (!record)
        return std::nullopt;
    for (std::string* text : {&record->sid, &record->name, &record->cwd, &record->root, &record->branch,
                              &record->model, &record->host, &record->host_alias, &record->ver})
        *text = peer_text_clean(*text);
    record->role = role_clip(record->role);
    record->account.clear();
    record->tok = 0;
    return record;
}

} // namespace quarnel::state
