// session/messages.h: the lines the command line writes for the person on standard error; any
// thread (one write per line).
#pragma once

#include <string_view>

namespace quarnel::session {

// "quarnel: " and the message, translated line by line when the UI language is Russian, and a
// line feed; one write, whose failure is ignored.
void print_error_line(std::string_view message);

// The same without translation, for texts that are already in the person's language.
void print_error_line_as_is(std::string_view message);

} // namespace quarnel::session
