// state/settings/section_walk.h: the one walk over the lines of settings.toml that tracks which
// [section] each line is in; pure, any thread.
#pragma once

#include "state/settings/check/syntax.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace quarnel::state {

enum class SettingsLineKind : uint8_t {
    Joined, // a top-level array entry gathered from several lines
    Header, // a line whose content starts with '['
    Line,   // any other line, blank ones included
};

struct SettingsWalkLine {
    SettingsLineKind kind = SettingsLineKind::Line;
    SettingsSection section = SettingsSection::TopLevel; // Header: the section it opens; else the one the line is in
    std::string_view raw;     // the line as written (Joined: its lines joined by LF)
    std::string_view content; // comment cut and trimmed (Joined: the contents joined by blanks)
    uint64_t number = 0;      // 1-based (Joined: its first line)
};

// Calls `visit` for each line of the text in order; what it answers is the section of the lines
// that follow (for a Header, answering its `section` keeps it). The walk starts at top level.
void settings_walk_sections(std::string_view text, const std::function<SettingsSection(const SettingsWalkLine&)>& visit);

} // namespace quarnel::state
