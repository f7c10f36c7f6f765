// agent/memory/journal_lines.h: the memory passes' streamed reading of a session journal, line by
// line through one buffer, a line over the limit skipped whole; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace quarnel::agent {

inline constexpr size_t JOURNAL_LINE_MAX = size_t(1) << 20;

// Calls `line` with each line (without its line feed; a last line without one too) until it
// answers false. A line longer than `max_line` bytes, its line feed included, is skipped. False
// when the file cannot be opened; a read error ends the reading quietly.
bool journal_lines_each(const std::filesystem::path& path, size_t chunk, size_t max_line,
                        const std::function<bool(std::string_view line)>& line);

} // namespace quarnel::agent
