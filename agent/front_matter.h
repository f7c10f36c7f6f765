// agent/front_matter.h: the front matter of a Markdown document ("---" lines around a small
// subset of YAML) and the readers of its values: the name and description of skills, and the
// value readers the agent definitions use for their own keys; pure, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

struct FrontMatterSplit {
    std::string_view front_matter;
    // The text after the closing line; none when the front matter is never closed.
    std::optional<std::string_view> body;
};

// None when the document does not open with a "---" line.
std::optional<FrontMatterSplit> front_matter_split(std::string_view document);

struct FrontMatterFields {
    std::string name;
    std::string description;
    bool operator==(const FrontMatterFields&) const = default;
};

// The `name` and `description` keys (a later key replaces an earlier one); quotes stay, escapes are
// not decoded, continuation and block-scalar lines are joined by one space.
FrontMatterFields front_matter_fields(std::string_view front_matter);

// Every top-level key with its value, in file order, read by the same rules; a caller that wants
// the last occurrence of a key takes the last entry of that name.
std::vector<std::pair<std::string, std::string>> front_matter_entries(std::string_view front_matter);

// The lines of a front matter text as the value readers walk them ("\r" before "\n" dropped).
class FrontMatterLines {
public:
    explicit FrontMatterLines(std::string_view text);
    bool done() const { return m_next >= m_lines.size(); }
    std::string_view peek() const { return m_lines[m_next]; }
    void advance() { ++m_next; }
    size_t position() const { return m_next; }
    std::string_view at(size_t i) const { return m_lines[i]; }
    size_t size() const { return m_lines.size(); }

private:
    std::vector<std::string_view> m_lines;
    size_t m_next = 0;
};

// Leading white space bytes, a tab counting 8.
size_t front_matter_indent(std::string_view line);

// A block scalar header: "|" or ">" with at most one sign and one digit 1-9, then only a comment.
bool front_matter_block_header(std::string_view value);
// Joins the following lines that are more indented than `key_indent` onto `value`; in plain mode
// comment lines are passed over. Stops before the line that ends the value.
std::string front_matter_scalar(std::string value, FrontMatterLines& lines, size_t key_indent, bool raw);
// The next line that is neither blank nor a comment, trimmed, when it is more indented than
// `key_indent`; nothing is consumed.
std::optional<std::string_view> front_matter_peek_nested(const FrontMatterLines& lines, size_t key_indent);
// A list item or a key: the start of a nested block rather than a continued value.
bool front_matter_nested_start(std::string_view line);
// The value opens a quote that it does not close.
bool front_matter_open_quote(std::string_view value);

} // namespace quarnel::agent
