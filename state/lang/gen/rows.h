// state/lang/gen/rows.h: reading translation rows for the build-time table generator.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::state::langgen {

// One English-to-Russian pair and where it was written, for messages.
struct Row {
    std::string english;
    std::string russian;
    std::string file;
    size_t line = 0;
};

// Parses the rows of one file: "English<TAB>Russian" per line, backslash escapes \t \n
// and \\ on either side, "#" comment lines and blank lines skipped. On a malformed row,
// returns false with `error` set to "file:line: what is wrong".
bool parse_rows(std::string_view file, std::string_view content, std::vector<Row>& rows, std::string& error);

} // namespace quarnel::state::langgen
