// state/lang/lines.h: translation of shown lines with variable parts (error texts built from a
// fixed prefix, a status code and a detail); pure over compiled tables, any thread.
#pragma once

#include <string>
#include <string_view>

#include "text/maybe_owned.h"

namespace quarnel::state {

struct PrefixRule {
    std::string_view english;
    std::string_view russian;
};

// The text itself (borrowed) unless the UI language is Russian and the calling thread
// translates; else the text translated line by line, with as many lines as it had.
text::MaybeOwnedText translate_text_lines(std::string_view text);

// One line translated without looking at the language: by a known prefix, as a whole
// line from the message tables, or by replacing known phrases inside it.
std::string translate_line_dynamic(std::string_view line);

} // namespace quarnel::state
