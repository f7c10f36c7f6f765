// tests/screen/side_panel_fixture.h: roles with distinct sequences, a drawing helper and the plain
// text of styled panel lines for the side panel's tests.
#pragma once

#include <string>
#include <vector>

#include "screen/side_panel.h"

namespace quarnel::screen::test_panel {

inline constexpr std::string_view SP_TEXT = "\x1b[37m";
inline constexpr std::string_view SP_HEADING = "\x1b[34m";
inline constexpr std::string_view SP_PROMPT = "\x1b[36m";
inline constexpr std::string_view SP_ERROR = "\x1b[31m";
inline constexpr std::string_view SP_DIM = "\x1b[2m";
inline constexpr std::string_view SP_SELECTED = "\x1b[7m";
inline constexpr std::string_view SP_ADDED = "\x1b[32m";
inline constexpr std::string_view SP_REMOVED = "\x1b[35m";
inline constexpr std::string_view SP_ADVISOR = "\x1b[95m";
inline constexpr std::string_view SP_WARN = "\x1b[33m";
inline constexpr std::string_view SP_RESET = "\x1b[0m";

inline SidePanelRoles panel_roles()
{
    SidePanelRoles roles;
    roles.text = SP_TEXT;
    roles.heading = SP_HEADING;
    roles.prompt = SP_PROMPT;
    roles.error = SP_ERROR;
    roles.dim = SP_DIM;
    roles.selected = SP_SELECTED;
    roles.added = SP_ADDED;
    roles.removed = SP_REMOVED;
    roles.advisor = SP_ADVISOR;
    roles.warn = SP_WARN;
    roles.effort = {"\x1b[90m", "\x1b[91m", "\x1b[92m", "\x1b[93m", "\x1b[94m"};
    roles.reset = SP_RESET;
    roles.fingerprint = 11;
    return roles;
}

// The text of a styled line without its escape sequences.
inline std::string plain(std::string_view line)
{
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == '\x1b') {
            size_t j = i + 1;
            if (j < line.size() && line[j] == '[') {
                ++j;
                while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7e))
                    ++j;
                i = j + 1;
                continue;
            }
            i = j + 1;
            continue;
        }
        out += line[i++];
    }
    return out;
}

struct Drawn {
    std::vector<std::string> lines;
    std::vector<app::SidePanelTarget> targets;
    SidePanelResult result;
    std::vector<std::string> text() const
    {
        std::vector<std::string> out;
        for (const auto& line : lines)
            out.push_back(plain(line));
        // Rows past the end read as "<none>", so a missing row fails as a value.
        out.resize(out.size() + 8, "<none>");
        return out;
    }
    // The first line whose plain text starts with the prefix, or -1.
    int find(std::string_view prefix) const
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (plain(lines[i]).starts_with(prefix))
                return static_cast<int>(i);
        return -1;
    }
};

inline Drawn draw(const app::SidePanelSnapshot& s, const SidePanelRoles& roles, uint64_t rows = 48,
                  uint64_t limit = 256, bool compact_pass = false)
{
    Drawn d;
    d.result = side_panel_draw(s, roles, {rows, limit, compact_pass}, d.lines, d.targets);
    d.lines.resize(d.result.used);
    return d;
}

// A bar as push_bar writes it with these roles.
inline std::string panel_bar(std::string_view colour, int filled, int cells)
{
    std::string out(colour);
    for (int i = 0; i < filled; ++i)
        out += "\u2501";
    out += SP_DIM;
    for (int i = filled; i < cells; ++i)
        out += "\u2500";
    out += SP_RESET;
    return out;
}

// A snapshot with a header only: account "deepseek", model "deepseek-flash", effort medium, ask.
inline app::SidePanelSnapshot header_snapshot()
{
    app::SidePanelSnapshot s;
    s.account = "deepseek";
    s.model = "deepseek-flash";
    s.effort_word = "medium";
    s.mode_word = "ask";
    return s;
}

} // namespace quarnel::screen::test_panel
