// agent/context/inject_update.h: comparing a new project snapshot with the one the conversation
// already holds: nothing changed, the lines that came and went as a short update block, or the
// whole new snapshot when the two cannot be compared or the change is large. Differences that come
// only from cutting a snapshot to its ceiling are not reported. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct InjectUpdate {
    enum class Kind : uint8_t { Unchanged, Whole, Block };
    Kind kind = Kind::Whole;
    std::string block; // the update text, for Block
};

// One line of a snapshot with the section heading it stands under and, for an indented line,
// the file line above it.
struct InjectLine {
    std::string heading;
    std::string file;
    std::string line;
    bool operator==(const InjectLine&) const = default;
};

InjectUpdate project_inject_update_block(std::string_view previous_text, std::string_view new_text);
std::vector<InjectLine> project_inject_sections(std::string_view text);
// "map", "memory", "history", "README" or "signatures" for a section heading line.
std::string inject_section_name(std::string_view heading);
// The names of the "[trimmed to fit ...: a, b]" line before the closing tag, or none.
std::optional<std::string> inject_left_out_list(std::string_view text);
// "… N more" after leading white space.
bool inject_more_marker(std::string_view line);
// Whether x is a cut-down form of y (a module line reduced to its path, or a line cut at "…").
bool inject_shortened_form(const InjectLine& x, const InjectLine& y);
bool inject_lists_name(std::initializer_list<std::optional<std::string>> lists, std::string_view name);

} // namespace quarnel::agent
