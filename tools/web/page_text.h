// tools/web/page_text.h: the character level of turning a page into text: character references,
// white space collapsing, paragraph ends and links made absolute; pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools::web {

enum class Preformatted : bool { No = false, Yes = true };

// Appends one character. Outside preformatted text white space becomes one space, and nothing
// when the buffer is empty or ends in a space or a line feed. Control characters other than tab
// and line feed are dropped in both modes.
void web_char_push(std::string& buffer, char32_t c, Preformatted pre);

// Appends a run of page text with its character references decoded (named ones of a small
// table, decimal and hexadecimal ones); a reference that is not understood stays as written.
void web_text_append(std::string& buffer, std::string_view piece, Preformatted pre);

// Makes the buffer end in exactly one blank line (trailing spaces removed first); an empty
// buffer stays empty.
void web_text_blank_line(std::string& buffer);

// The link target made absolute against the page's address; none for a target that cannot be
// used (too long, empty, holding control characters, of another scheme such as mail links).
std::optional<std::string> web_link_resolve(std::string_view href, std::string_view page_url);

} // namespace quarnel::tools::web
