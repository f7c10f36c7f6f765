// agent/permissions/rules/rules_writer.h: writes an allow rule into the person's permissions.toml
// inside the project's section, keeping the rest of the file byte for byte; and the text edits it
// shares with the settings writer. Any thread; writers are serialised by a named file lock.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

enum class AllowArrayState : uint8_t { Absent, Empty, NonEmpty };

struct SectionLocation {
    bool section_found = false;
    size_t body_start = 0;
    AllowArrayState allow_array = AllowArrayState::Absent;
    size_t allow_open = 0;       // the array's '['
    size_t allow_close = 0;      // the array's ']'
    size_t allow_after_last = 0; // just after its last string
};

// Writes `rule` into <config_dir>/permissions.toml for the project; success without writing when
// the rule is already there. The file is replaced atomically with mode 0600.
Result<void> rule_remember_allow(const std::filesystem::path& config_dir, const std::filesystem::path& project,
                                 std::string_view rule);

// The file's text; empty when it does not exist; an error when unreadable or not UTF-8.
Result<std::string> rules_file_read_text(const std::filesystem::path& path);
// The project's section (or the top level when `project` is none) and its last allow array.
SectionLocation rules_file_locate_section(std::string_view text, const std::optional<std::filesystem::path>& project);
// Inserts a complete key line as the first line of the project's section, creating the section
// at the end of the text when there is none.
void rules_file_insert_line(std::string& text, std::string_view line, bool section_found, size_t body_start,
                            const std::filesystem::path& project);
// A TOML basic string.
std::string toml_quote_string(std::string_view text);

} // namespace quarnel::agent
