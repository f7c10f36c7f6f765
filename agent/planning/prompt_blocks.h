// agent/planning/prompt_blocks.h: the pieces every side-request prompt is built from: trims, cuts
// on character boundaries, the escape that keeps a content from closing its own tag, and the
// tagged block itself. Pure, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The text without leading and trailing Unicode white space.
std::string_view prompt_trimmed(std::string_view text);
// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view prompt_cut_bytes(std::string_view text, size_t limit);
// The text from the first character boundary at or after `keep` bytes before its end.
std::string_view prompt_tail_bytes(std::string_view text, size_t keep);
// Every "</tag>" inside the text written as "<\/tag>", so that the content cannot close its block.
std::string prompt_escape_for(std::string_view text, std::string_view tag);
// Appends "<tag>\ntext\n</tag>\n" with the closing tag escaped inside; nothing for an empty text.
void prompt_append_tagged_block(std::string& prompt, std::string_view tag, std::string_view text);

} // namespace quarnel::agent
