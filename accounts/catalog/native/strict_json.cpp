// The strict JSON pre-pass of native catalog documents.
#include "accounts/catalog/native/strict_json.h"

#include <set>
#include <string>

#include "accounts/catalog/native/result.h"
#include "text/char_class.h"
#include "text/utf8.h"

namespace quarnel::accounts {

namespace {

// Checks JSON text without building values: a recursive descent moves one cursor through strings,
// numbers, arrays and objects. Each value entered takes a unit from a shared budget and each
// nesting level adds one to the depth, so both bounds hold for the whole walk. The reader entry
// copies text and position into the cursor, runs the walk, then moves the caller's reader over the
// same value and demands the same end. The document check puts a UTF-8 test before the walk and an
// end-of-text test after it.
constexpr std::string_view COMPLEXITY = "native catalog JSON complexity limit";

// The cursor of the pre-pass: the reader's text with a position it owns. The reader is
// moved to the end position once the value is done.
struct Scan {
    std::string_view text;
    size_t pos;

    // Leaves `pos` on the byte it returns, which is why callers may step over that byte with a
    // plain increment. The cast keeps bytes from 0x80 up apart from -1, the end of the text.
    int peek()
    {
        while (pos < text.size() && json::json_is_whitespace(text[pos]))
            ++pos;
        return pos < text.size() ? static_cast<unsigned char>(text[pos]) : -1;
    }
};

// A string at the position: closed, no raw byte below 0x20, escapes strictly valid. The
// body (between the quotes) is returned; nothing is allocated.
Result<std::string_view> scan_string(Scan& scan)
{
    size_t start = scan.pos + 1;
    size_t i = start;
    bool escaped = false;
    for (; i < scan.text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(scan.text[i]);
        if (c < 0x20)
            return native_fail(NATIVE_INVALID_JSON);
        if (c == '\\')
            escaped = true;
        else if (c == '"')
            break;
        if (c == '\\' && i + 1 < scan.text.size())
            ++i; // the escaped byte is checked by the decoder below, never a closing quote
    }
    if (i >= scan.text.size())
        return native_fail(NATIVE_INVALID_JSON);
    std::string_view body = scan.text.substr(start, i - start);
    scan.pos = i + 1;
    if (escaped) {
        for (size_t at = 0; at < body.size();) {
            if (body[at] != '\\') {
                if (static_cast<unsigned char>(body[at]) < 0x20)
                    return native_fail(NATIVE_INVALID_JSON);
                ++at;
                continue;
            }
            auto decoded = json::json_decode_escape(body, at, json::EscapeMode::Strict);
            if (!decoded)
                return native_fail(NATIVE_INVALID_JSON);
            at = decoded->next;
        }
    }
    return body;
}

// The ordinary skip only finds where the token ends; the checks after it refuse "-", "01" and
// "1.". `pos` must already be on the first byte, since the reader's position is taken as the token
// length.
Result<void> scan_number(Scan& scan)
{
    json::JsonReader reader(scan.text.substr(scan.pos));
    if (!json::json_skip_value(reader))
        return native_fail(NATIVE_INVALID_JSON);
    std::string_view token = scan.text.substr(scan.pos, reader.position());
    size_t i = 0;
    if (i < token.size() && token[i] == '-')
        ++i;
    size_t digits = i;
    while (i < token.size() && text::is_ascii_digit(token[i]))
        ++i;
    if (i == digits)
        return native_fail(NATIVE_INVALID_JSON);
    // For "-012" `digits` is 1 and `i` is 4, so three digits led by a zero fail; a lone "0"
    // passes.
    if (i - digits > 1 && token[digits] == '0')
        return native_fail(NATIVE_INVALID_JSON);
    if (i < token.size() && token[i] == '.' && (i + 1 >= token.size() || !text::is_ascii_digit(token[i + 1])))
        return native_fail(NATIVE_INVALID_JSON);
    scan.pos += token.size();
    return {};
}

Result<void> scan_value(Scan& scan, uint32_t depth, uint32_t& budget);

Result<void> scan_array(Scan& scan, uint32_t depth, uint32_t& budget)
{
    ++scan.pos;
    // The empty array is taken here because the loop demands a value after each comma, which also
    // refuses "[1,]".
    if (scan.peek() == ']') {
        ++scan.pos;
        return {};
    }
    for (;;) {
        QUARNEL_TRY(scan_value(scan, depth + 1, budget));
        int c = scan.peek();
        ++scan.pos;
        if (c == ']')
            return {};
        if (c != ',')
            return native_fail(NATIVE_INVALID_JSON);
    }
}

Result<void> scan_object(Scan& scan, uint32_t depth, uint32_t& budget)
{
    ++scan.pos;
    if (scan.peek() == '}') {
        ++scan.pos;
        return {};
    }
    std::set<std::string> keys;
    for (;;) {
        if (scan.peek() != '"')
            return native_fail(NATIVE_INVALID_JSON);
        std::string_view body = QUARNEL_TRY(scan_string(scan));
        std::string key;
        if (!json::json_unescape_strict_into(body, key))
            return native_fail(NATIVE_INVALID_JSON);
        // Only keys get this test: an escape such as \n is allowed in a string value but not in a
        // name.
        for (char c : key)
            if (static_cast<unsigned char>(c) < 0x20)
                return native_fail(NATIVE_INVALID_JSON);
        if (!keys.insert(std::move(key)).second)
            return native_fail(NATIVE_INVALID_JSON);
        if (scan.peek() != ':')
            return native_fail(NATIVE_INVALID_JSON);
        ++scan.pos;
        QUARNEL_TRY(scan_value(scan, depth + 1, budget));
        int c = scan.peek();
        ++scan.pos;
        if (c == '}')
            return {};
        if (c != ',')
            return native_fail(NATIVE_INVALID_JSON);
    }
}

Result<void> scan_value(Scan& scan, uint32_t depth, uint32_t& budget)
{
    // Depth 64 still passes and 65 fails. The budget is tested before it is lowered, so the
    // unsigned count cannot wrap.
    if (depth > NATIVE_JSON_DEPTH_MAX || budget == 0)
        return native_fail(COMPLEXITY);
    --budget;
    int c = scan.peek();
    switch (c) {
    case '"':
        QUARNEL_TRY(scan_string(scan));
        return {};
    case '[':
        return scan_array(scan, depth, budget);
    case '{':
        return scan_object(scan, depth, budget);
    case 't':
    case 'f':
    case 'n': {
        std::string_view literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
        // A byte stuck to the literal, as in "nullx", is left for the enclosing array, object or
        // document check.
        if (scan.text.substr(scan.pos, literal.size()) != literal)
            return native_fail(NATIVE_INVALID_JSON);
        scan.pos += literal.size();
        return {};
    }
    default:
        if (c == '-' || (c >= '0' && c <= '9'))
            return scan_number(scan);
        return native_fail(NATIVE_INVALID_JSON);
    }
}

} // namespace

Result<void> native_catalog_json_read(json::JsonReader& reader, uint32_t depth, uint32_t& budget)
{
    Scan scan{reader.text(), reader.position()};
    QUARNEL_TRY(scan_value(scan, depth, budget));
    // Move the caller's reader past the value: a fresh reader over the rest is not possible,
    // so skip the same value with the ordinary step, which the text now surely passes.
    if (!json::json_skip_value(reader) || reader.position() != scan.pos)
        return native_fail(NATIVE_INVALID_JSON);
    return {};
}

Result<void> native_catalog_json_document_check(std::string_view document)
{
    // The walk lets bytes from 0x80 up through inside strings, so the encoding has to be checked
    // here.
    if (!text::utf8_is_valid(document))
        return native_fail(NATIVE_INVALID_JSON);
    json::JsonReader reader(document);
    uint32_t budget = NATIVE_JSON_VALUES_MAX;
    QUARNEL_TRY(native_catalog_json_read(reader, 0, budget));
    reader.skip_whitespace();
    if (!reader.at_end())
        return native_fail(NATIVE_INVALID_JSON);
    return {};
}

} // namespace quarnel::accounts
