// text/lines.h: text cut into lines at line feeds; pure, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::text {

// The lines of the text, split at line feeds (a carriage return stays in its line). A final
// line feed starts no extra line; the empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);
// The same lines with a carriage return before each line feed (and at the very end) removed.
std::vector<std::string_view> split_lines_trim_cr(std::string_view text);

// The lines ended by a line feed or a carriage return and line feed; a carriage return at the
// very end, with no line feed after it, stays in the last line.
std::vector<std::string_view> split_crlf_lines(std::string_view text);

// The text with each CR LF pair and each lone carriage return as one line feed: the line ends
// of a paste, which terminals send as carriage returns.
std::string line_feed_line_ends(std::string_view text);

// Every piece between separators, empty ones kept: "a//b/" gives "a", "", "b", ""; the empty
// text gives one empty piece.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// The first line that holds more than Unicode white space, trimmed; empty when there is none.
std::string_view first_text_line(std::string_view text);

// The lines that hold more than Unicode white space, each trimmed, on one line joined by single
// spaces: how an error of several lines reads inside a sentence.
std::string text_lines_joined(std::string_view text);

} // namespace quarnel::text
