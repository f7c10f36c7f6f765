// tests/app/models/app_fixture.h: an app state for the model rules' tests, and the transcript's
// lines without their styles.
#pragma once

#include "app/app_state.h"

#include <string>
#include <vector>

namespace quarnel::app::test {

// The transcript lines with every CSI sequence removed.
inline std::vector<std::string> plain_lines(const AppState& state)
{
    std::vector<std::string> lines;
    for (const std::string& line : state.transcript) {
        std::string out;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                i += 2;
                while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7e))
                    ++i;
                continue;
            }
            out += line[i];
        }
        lines.push_back(out);
    }
    return lines;
}

} // namespace quarnel::app::test
