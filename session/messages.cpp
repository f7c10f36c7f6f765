#include "session/messages.h"

#include "state/lang/lines.h"
#include "text/terminal_safe.h"

#include <cstdio>
#include <string>

namespace quarnel::session {

void print_error_line_as_is(std::string_view message)
{
    // The message may quote a word of the command line (a session's name): its controls are
    // shown, not obeyed, and the line stays one line.
    std::string line = "quarnel: ";
    line += text::display_safe_text(message);
    line += '\n';
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

void print_error_line(std::string_view message)
{
    print_error_line_as_is(state::translate_text_lines(message).view());
}

} // namespace quarnel::session
