#include "session/messages.h"

#include "state/lang/lines.h"

#include <cstdio>
#include <string>

namespace quarnel::session {

void print_error_line_as_is(std::string_view message)
{
    std::string line = "quarnel: ";
    line += message;
    line += '\n';
    (void)std::fwrite(line.data(), 1, line.size(), stderr);
    (void)std::fflush(stderr);
}

void print_error_line(std::string_view message)
{
    print_error_line_as_is(state::translate_text_lines(message).view());
}

} // namespace quarnel::session
