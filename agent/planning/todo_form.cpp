#include "agent/planning/todo_form.h"

#include "text/ascii.h"
#include "text/white_space.h"

#include <charconv>
#include "agent/planning/todo_say.h"

namespace quarnel::agent {

namespace {

using Items = std::expected<std::vector<TodoItem>, std::string>;

constexpr std::string_view NO_ITEMS = "no items array: send {\"items\":[{\"text\":\u2026,\"state\":\"todo\"}]}";
constexpr std::string_view TOO_MANY = "50 steps at most: fold the small ones into their headings";

std::string not_an_object(size_t position)
{
    return todo_detail::say("step {} is not an object with text and state", position);
}

// Why an entry could not be read: its shape, or its id.
enum class EntryFault : uint8_t { Shape, Id };

// The decoded string at the reader, or none when it is malformed.
std::optional<std::string> read_text(json::JsonReader& reader)
{
    // Reading and unescaping are two steps that can each fail: the raw bytes still hold their
    // backslash escapes until the second one.
    json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
    if (!raw)
        return std::nullopt;
    std::string out;
    if (!json::json_unescape_into(raw->bytes, out))
        return std::nullopt;
    return out;
}

bool next_is_number(json::JsonReader& reader)
{
    const int c = reader.peek();
    return c == '-' || (c >= '0' && c <= '9');
}

// A JSON number as a signed 64-bit integer; none when it has a fraction or an exponent or lies
// beyond the range.
std::optional<int64_t> integer_of(std::string_view raw)
{
    if (raw.find_first_of(".eE") != std::string_view::npos)
        return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    // An out-of-range number such as 9223372036854775808 sets the error. Comparing the end as well
    // demands that the whole text was used, so an empty text or the word true gives none too.
    if (error != std::errc() || end != raw.data() + raw.size())
        return std::nullopt;
    return value;
}

// A cursor over one text by offset: each value is read by a reader made at the offset, so the
// separators the JSON reader is strict about (a comma before a closing bracket, a missing comma)
// can be passed over here.
class Cursor {
public:
    explicit Cursor(std::string_view text, size_t at = 0) : m_text(text), m_at(at) {}
    int peek()
    {
        while (m_at < m_text.size() && json::json_is_whitespace(m_text[m_at]))
            ++m_at;
        // The cast keeps a byte above 0x7F positive; as a plain signed char it could be negative
        // and pass for the end of the text, which is -1.
        return m_at < m_text.size() ? static_cast<unsigned char>(m_text[m_at]) : -1;
    }
    // Moves without a bounds check, so it is called only after peek has shown a character; an
    // offset beyond the end would make substr throw in reader().
    void step() { ++m_at; }
    json::JsonReader reader() const { return json::JsonReader(m_text.substr(m_at)); }
    // A reader counts from where it was made, not from the start of the text, so its position is
    // added to the offset. The same reader must not be counted twice.
    void advance(const json::JsonReader& used) { m_at += used.position(); }

private:
    std::string_view m_text;
    size_t m_at;
};

// Commas and white space between elements; true when an element follows, false past the
// closing bracket, none when the text ends first.
std::optional<bool> next_element(Cursor& cursor)
{
    for (;;) {
        const int c = cursor.peek();
        if (c < 0)
            return std::nullopt;
        if (c == ']') {
            cursor.step();
            return false;
        }
        // Commas are skipped in any number and none is required: [1,,2,] and [1 2] both yield two
        // elements.
        if (c != ',')
            return true;
        cursor.step();
    }
}

// An after value: numbers, strings of numbers; other values add nothing.
bool after_value_at(Cursor& cursor, std::vector<uint32_t>& after)
{
    json::JsonReader reader = cursor.reader();
    const bool read = todo_after_value_read(reader, after);
    cursor.advance(reader);
    return read;
}

// The value of an after key: an array read element by element, null for none, any other value
// as one element. False when malformed.
bool after_key_read(Cursor& cursor, std::optional<std::vector<uint32_t>>& after)
{
    const int c = cursor.peek();
    if (c == 'n') {
        json::JsonReader reader = cursor.reader();
        if (!json::json_read_null(reader))
            return false;
        cursor.advance(reader);
        // Null puts the field back to not sent, even if an earlier key of the same entry had
        // filled it. An empty array differs: it leaves a list with no numbers.
        after.reset();
        return true;
    }
    // Numbers are gathered aside and moved over only once the value is complete, so a malformed
    // array leaves the caller's list as it was. A lone "2, 5" in quotes ends as the same list as
    // [2, 5].
    std::vector<uint32_t> numbers;
    if (c != '[') {
        if (!after_value_at(cursor, numbers))
            return false;
        after = std::move(numbers);
        return true;
    }
    cursor.step();
    for (;;) {
        const std::optional<bool> more = next_element(cursor);
        if (!more)
            return false;
        if (!*more)
            break;
        if (!after_value_at(cursor, numbers))
            return false;
    }
    after = std::move(numbers);
    return true;
}

// An id given as text: a point followed only by zeros is cut ("3.0"), then exactly one number
// in 1..9999 is the id; a blank text gives none.
std::expected<std::optional<uint32_t>, EntryFault> id_of_text(std::string_view raw)
{
    std::string_view text = text::trim_unicode_white_space(raw);
    // Without the cut "3.0" would count as two numbers, 3 and 0, and be refused. "3.5" keeps its
    // point, yields 3 and 5, and is an Id fault; "3." is cut to 3.
    if (const size_t point = text.rfind('.'); point != std::string_view::npos &&
                                              text.substr(point + 1).find_first_not_of('0') == std::string_view::npos)
        text = text.substr(0, point);
    const std::vector<uint32_t> numbers = numbers_in_text(text);
    // The untrimmed input is tested again because the cut can empty the text: ".0" has no number
    // left but was not blank, so it is a fault and not a missing id.
    if (numbers.empty() && text::trim_unicode_white_space(raw).empty())
        return std::nullopt;
    if (numbers.size() != 1 || numbers[0] < 1 || numbers[0] > 9999)
        return std::unexpected(EntryFault::Id);
    return numbers[0];
}

std::expected<void, EntryFault> id_read(Cursor& cursor, std::optional<uint32_t>& id)
{
    json::JsonReader reader = cursor.reader();
    const int c = reader.peek();
    if (c == 'n') {
        if (!json::json_read_null(reader))
            return std::unexpected(EntryFault::Shape);
        id.reset();
    } else if (c == '"') {
        const std::optional<std::string> text = read_text(reader);
        if (!text)
            return std::unexpected(EntryFault::Shape);
        std::expected<std::optional<uint32_t>, EntryFault> read = id_of_text(*text);
        if (!read)
            return std::unexpected(read.error());
        id = *read;
    } else {
        // Any other value is taken whole as raw text. A well-formed true or {} then fails in
        // integer_of and is reported as a bad id, while Shape is kept for text that is not valid
        // JSON.
        const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return std::unexpected(EntryFault::Shape);
        const std::optional<int64_t> number = integer_of(*raw);
        if (!number || *number < 1 || *number > 9999)
            return std::unexpected(EntryFault::Id);
        id = uint32_t(*number);
    }
    cursor.advance(reader);
    return {};
}

// A string value decoded, or none when the value is not a string (it is skipped then); false
// in `ok` when the value is malformed.
std::optional<std::string> string_or_skip(Cursor& cursor, bool& ok)
{
    json::JsonReader reader = cursor.reader();
    std::optional<std::string> text;
    if (reader.peek() == '"') {
        text = read_text(reader);
        ok = text.has_value();
    } else {
        // A skipped value still has to be well formed. The caller sees none in both cases and
        // tells them apart by ok alone.
        ok = json::json_skip_value(reader).has_value();
    }
    cursor.advance(reader);
    return text;
}

std::optional<std::string> normalized_or_none(std::optional<std::string> text)
{
    if (!text)
        return std::nullopt;
    std::string clean = todo_text_normalize(*text);
    if (clean.empty())
        return std::nullopt;
    return clean;
}

// One entry object; its position from 1 names it in the errors.
std::expected<TodoItem, std::string> entry_read(Cursor& cursor, size_t position)
{
    if (cursor.peek() != '{')
        return std::unexpected(not_an_object(position));
    cursor.step();
    TodoItem item;
    std::optional<std::string> state_text;
    bool first = true;
    for (;;) {
        // Members are read one by one; a comma between them is optional, as in the outer array.
        int c = cursor.peek();
        // One comma is passed before each member but not before the first, so {"id":1 "text":"a",}
        // is read while a leading or doubled comma fails at the quote test below.
        if (c == ',' && !first) {
            cursor.step();
            c = cursor.peek();
        }
        first = false;
        if (c == '}') {
            cursor.step();
            break;
        }
        if (c != '"')
            return std::unexpected(not_an_object(position));
        json::JsonReader key_reader = cursor.reader();
        const json::JsonResult<json::JsonRawStr> key = json::json_read_string(key_reader);
        if (!key || key_reader.peek() != ':')
            return std::unexpected(not_an_object(position));
        cursor.advance(key_reader);
        // The key reader's peek has proved that a colon comes next, perhaps after white space.
        // This peek moves the cursor over that space so that the step lands on the colon itself.
        cursor.peek();
        cursor.step(); // the colon
        const auto is = [&](std::string_view name) { return json::json_key_equals(*key, name); };
        bool ok = true;
        if (is("text") || is("step") || is("content")) {
            const std::optional<std::string> text = string_or_skip(cursor, ok);
            // The names share one field and the last member wins. A later one that is not a string
            // empties the text again, which matters for the check after the loop.
            item.text = text ? todo_text_normalize(*text) : std::string();
        } else if (is("id")) {
            if (std::expected<void, EntryFault> read = id_read(cursor, item.id); !read)
                return std::unexpected(read.error() == EntryFault::Id
                                           ? todo_detail::say("step {}: its id is a number from 1 to 9999", position)
                                           : not_an_object(position));
        } else if (is("after") || is("blockedBy") || is("depends_on") || is("blocked_by")) {
            ok = after_key_read(cursor, item.after);
        } else if (is("kind")) {
            const std::optional<std::string> text = string_or_skip(cursor, ok);
            item.kind.reset();
            if (text) {
                std::string word = text::ascii_lower(text::trim_unicode_white_space(*text));
                // A word other than these two is dropped without an error, leaving kind as if it
                // had not been sent.
                if (word == "bash" || word == "agent")
                    item.kind = std::move(word);
            }
        } else if (is("agent")) {
            item.agent = normalized_or_none(string_or_skip(cursor, ok));
        } else if (is("model")) {
            item.model = normalized_or_none(string_or_skip(cursor, ok));
        } else if (is("state") || is("status")) {
            // Only kept here and parsed after the loop, so a repeated key counts by its last value
            // and an entry without text or id is reported before a wrong state word.
            state_text = string_or_skip(cursor, ok);
        } else if (is("effort")) {
            const std::optional<std::string> text = string_or_skip(cursor, ok);
            item.effort = text ? ai::effort_parse_word(text::trim_unicode_white_space(*text)) : std::nullopt;
        } else {
            json::JsonReader reader = cursor.reader();
            ok = json::json_skip_value(reader).has_value();
            cursor.advance(reader);
        }
        if (!ok)
            return std::unexpected(not_an_object(position));
    }
    // The text is already normalized, so one of blanks or control characters alone counts as
    // missing. An id is enough on its own.
    if (item.text.empty() && !item.id)
        return std::unexpected(todo_detail::say(
            "step {} has no text: send its text, or the id of a step in the list to keep its words", position));
    if (state_text) {
        item.state = todo_state_parse(*state_text);
        if (!item.state)
            return std::unexpected(todo_detail::say("state \u00ab{}\u00bb is not one of todo, doing, done, blocked",
                                               todo_text_normalize(*state_text)));
    }
    return item;
}

Items items_at(Cursor& cursor)
{
    if (cursor.peek() != '[')
        return std::unexpected(std::string(NO_ITEMS));
    cursor.step();
    std::vector<TodoItem> items;
    for (;;) {
        const std::optional<bool> more = next_element(cursor);
        if (!more)
            return std::unexpected(std::string(NO_ITEMS));
        if (!*more)
            return items;
        // Tested when another element begins, not after it is added: 50 entries and a trailing
        // comma pass, and the 51st is refused unread.
        if (items.size() >= TODO_ITEMS_MAX)
            return std::unexpected(std::string(TOO_MANY));
        std::expected<TodoItem, std::string> item = entry_read(cursor, items.size() + 1);
        if (!item)
            return std::unexpected(std::move(item.error()));
        items.push_back(std::move(*item));
    }
}

} // namespace

bool todo_after_value_read(json::JsonReader& reader, std::vector<uint32_t>& after)
{
    const int c = reader.peek();
    if (c == '"') {
        const std::optional<std::string> text = read_text(reader);
        if (!text)
            return false;
        for (const uint32_t number : numbers_in_text(*text))
            after.push_back(number);
        return true;
    }
    if (next_is_number(reader)) {
        const json::JsonResult<std::string_view> raw = json::json_read_raw_value(reader);
        if (!raw)
            return false;
        const std::optional<int64_t> number = integer_of(*raw);
        if (!number)
            return false;
        // A number that does not fit becomes UINT32_MAX instead of wrapping to some other step's
        // number: -1 and 5000000000 both end there. Numbers in quotes are capped at the same value
        // by numbers_in_text.
        after.push_back(*number < 0 || *number >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(*number));
        return true;
    }
    // Other types count as read but add nothing, so [2, null, "3"] gives 2 and 3; only broken JSON
    // is false.
    return json::json_skip_value(reader).has_value();
}

Items todo_items_read(json::JsonReader& reader)
{
    // The cursor works on its own offset and the caller's reader is not moved, so that reader
    // still stands before the array afterwards.
    Cursor cursor(reader.text(), reader.position());
    return items_at(cursor);
}

Items todo_list_from_json(std::string_view arguments)
{
    Cursor cursor(arguments);
    if (cursor.peek() != '{')
        return std::unexpected(std::string(NO_ITEMS));
    json::JsonReader reader = cursor.reader();
    if (!json::json_begin_object(reader))
        return std::unexpected(std::string(NO_ITEMS));
    for (;;) {
        const json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        // A failed read and the end of the object get the same answer: in either case no items key
        // was found.
        if (!key || !*key)
            return std::unexpected(std::string(NO_ITEMS));
        if (!json::json_key_equals(**key, "items")) {
            if (!json::json_skip_value(reader))
                return std::unexpected(std::string(NO_ITEMS));
            continue;
        }
        // The model may send the array as text.
        if (reader.peek() == '"') {
            const std::optional<std::string> text = read_text(reader);
            if (!text)
                return std::unexpected(std::string(NO_ITEMS));
            // This string must live until the read is done, since the reader and the cursor only
            // view it. Returning the entries is fine because their texts are copies.
            const std::string inner(text::trim_unicode_white_space(*text));
            json::JsonReader inside(inner);
            return todo_items_read(inside);
        }
        // The first items key decides the result; members after it are not read.
        return todo_items_read(reader);
    }
}

} // namespace quarnel::agent
