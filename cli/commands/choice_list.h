// cli/commands/choice_list.h: asking the person for one of a list of named rows (a number or
// a name on a console; without one, the names are reported); the command's thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "session/oneshot/oneshot_printer.h"

namespace quarnel::cli {

struct ChoiceRow {
    std::string name;
    std::string description;
};

// The chosen row's name, or the exit code (2) after a cancellation, an unknown answer or no
// console; the reason is already written.
std::variant<std::string, int> choice_list_ask(std::string_view heading, std::string_view subject,
                                               const std::vector<ChoiceRow>& rows, bool stdin_is_console,
                                               session::OutputSink& out);

} // namespace quarnel::cli
