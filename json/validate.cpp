// The strict whole-text check of json_text_is_valid.
#include "json/number_token.h"
#include "json/text.h"
#include "text/char_class.h"
#include "text/utf8.h"

#include <bitset>

namespace quarnel::json {

namespace {

// Checks a whole text in one pass, without recursion: value() goes down through opened containers
// to a scalar or an empty container, and run() takes the commas and closers after it. In
// `[1,{"a":2}]`, value() takes `[1`, run() the comma, value() `{"a":2`, and run() both closers,
// ending at depth 0. One object serves one run, since the position is not reset.
class StrictChecker {
public:
    explicit StrictChecker(std::string_view text) : m_text(text) {}

    bool run()
    {
        for (;;) {
            if (!value())
                return false;
            // After a value: close containers or move to the next member or element.
            for (;;) {
                skip_whitespace();
                // At depth 0 the outermost value is complete, so only the end of the text may
                // follow. Tested first because in_object() needs an open container.
                if (m_depth == 0)
                    return m_pos == m_text.size();
                int c = next();
                if (c == ',') {
                    // The next key is read here, as value() starts at the member's value. `[1,]`
                    // fails in value(), which has no case for `]`, and `{"a":1,}` in member_key().
                    if (in_object() && !member_key())
                        return false;
                    break;
                }
                if (c != (in_object() ? '}' : ']'))
                    return false;
                --m_depth;
            }
        }
    }

private:
    bool in_object() const { return m_object[m_depth - 1]; }

    void skip_whitespace()
    {
        while (m_pos < m_text.size() && json_is_whitespace(m_text[m_pos]))
            ++m_pos;
    }

    // Bytes come back as 0 to 255, so the -1 for the end matches none of them.
    int peek() const { return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos]) : -1; }
    int next() { return m_pos < m_text.size() ? static_cast<unsigned char>(m_text[m_pos++]) : -1; }

    // One value; an opened container counts as its start, the caller's loop closes it.
    bool value()
    {
        for (;;) {
            skip_whitespace();
            int c = peek();
            if (c == '{' || c == '[') {
                ++m_pos;
                // Tested before the push, as m_object has only the bits 0 to JSON_MAX_DEPTH - 1.
                if (m_depth == JSON_MAX_DEPTH)
                    return false;
                m_object[m_depth++] = c == '{';
                skip_whitespace();
                // An empty container is closed here, because run() takes a closer only after a
                // value.
                if (peek() == (c == '{' ? '}' : ']')) {
                    ++m_pos;
                    --m_depth;
                    return true;
                }
                if (c == '{' && !member_key())
                    return false;
                continue; // the first element or member value
            }
            if (c == '"')
                return string();
            if (c == 't')
                return literal("true");
            if (c == 'f')
                return literal("false");
            if (c == 'n')
                return literal("null");
            if (c == '-' || (c >= '0' && c <= '9'))
                return number();
            return false;
        }
    }

    // A key and its colon.
    bool member_key()
    {
        skip_whitespace();
        if (peek() != '"' || !string())
            return false;
        skip_whitespace();
        return next() == ':';
    }

    // substr clips at the end of the text, so a cut-off word compares unequal. What follows the
    // word is left to run(): `truex` passes here and fails there on the `x`.
    bool literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    bool digits()
    {
        size_t start = m_pos;
        while (m_pos < m_text.size() && text::is_ascii_digit(m_text[m_pos]))
            ++m_pos;
        return m_pos > start;
    }

    // A leading 0 stands alone: for `01` this returns true after the 0, and run() then rejects the
    // 1.
    bool number()
    {
        if (peek() == '-')
            ++m_pos;
        if (peek() == '0')
            ++m_pos;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++m_pos;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-')
                ++m_pos;
            if (!digits())
                return false;
        }
        return true;
    }

    // Callers have already seen the opening quote. Running out of text before the closing one
    // fails.
    bool string()
    {
        ++m_pos; // the opening quote
        while (m_pos < m_text.size()) {
            unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (!escape())
                    return false;
                continue;
            }
            if (c >= 0x80) {
                const text::Utf8Step step = text::utf8_decode_at(m_text, m_pos);
                if (!step.valid)
                    return false;
                m_pos += step.length;
                continue;
            }
            ++m_pos;
        }
        return false;
    }

    // Starts at the backslash and, on success, leaves m_pos just after the escape.
    bool escape()
    {
        if (m_pos + 1 >= m_text.size())
            return false;
        char c = m_text[m_pos + 1];
        m_pos += 2;
        switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            return true;
        case 'u':
            // The parsed value is not kept, so surrogate halves are not matched with each other
            // here.
            if (!json_parse_hex4(m_text, m_pos))
                return false;
            m_pos += 4;
            return true;
        default:
            return false;
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
    uint32_t m_depth = 0;
    std::bitset<JSON_MAX_DEPTH> m_object; // per open container: object (set) or array
};

} // namespace

// An empty or all-white-space text is invalid, as value() then finds nothing to start on.
bool json_text_is_valid(std::string_view text) { return StrictChecker(text).run(); }

} // namespace quarnel::json
