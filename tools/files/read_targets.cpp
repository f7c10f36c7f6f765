/*
 * Splits a path argument into targets, each a path with an optional window. Several lines are read
 * one by one, each as the comma form, then as a path with a window, then as a plain path. A single
 * line counts only in the comma form; the single window has its own function, which looks on disk
 * first.
 */
#include "tools/files/read_targets.h"

#include "platform/file.h"
#include "text/white_space.h"

namespace quarnel::tools {

namespace {

std::string_view trim_end_unicode(std::string_view text)
{
    // Trimming both sides only finds where the text ends: for "  a.c  " the trimmed part starts at
    // 2 and is 3 long, so the first 5 bytes are kept, leading blanks included.
    const std::string_view both = text::trim_unicode_white_space(text);
    return text.substr(0, size_t(both.data() - text.data()) + both.size());
}

// "PATH:WINDOW" split at the last colon, the path's trailing white space dropped.
std::optional<std::pair<agent::LineRange, std::string_view>> split_window(std::string_view line)
{
    // Taking the last colon lets a path hold others: "src:x.c:7" gives the path "src:x.c" and
    // window 7. The path returned is a view into the line, so callers copy it.
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view path = trim_end_unicode(line.substr(0, colon));
    auto range = agent::parse_line_range(line.substr(colon + 1));
    if (path.empty() || !range)
        return std::nullopt;
    return std::pair{*range, path};
}

void push_comma_form(std::vector<ReadTarget>& targets, const std::vector<agent::FileRangeEntry>& entries)
{
    for (const auto& entry : entries)
        targets.push_back({entry.path, entry.range});
}

} // namespace

std::optional<std::vector<ReadTarget>> read_targets_parse(std::string_view path_text)
{
    std::vector<std::string_view> lines;
    size_t at = 0;
    // The bound includes the size itself: after a closing line feed, `at` equals the size, the
    // rest is an empty line, and it is dropped.
    while (at <= path_text.size()) {
        size_t lf = path_text.find('\n', at);
        std::string_view line = path_text.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
        line = text::trim_unicode_white_space(line);
        if (!line.empty())
            lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        at = lf + 1;
    }
    std::vector<ReadTarget> targets;
    if (lines.size() == 1) {
        auto entries = agent::parse_file_ranges(lines.front());
        // None here tells the caller that this is an ordinary single path or window.
        if (!entries)
            return std::nullopt;
        push_comma_form(targets, *entries);
        return targets;
    }
    if (lines.empty())
        return std::nullopt;
    for (std::string_view line : lines) {
        if (auto entries = agent::parse_file_ranges(line)) {
            push_comma_form(targets, *entries);
        } else if (auto window = split_window(line)) {
            targets.push_back({std::string(window->second), window->first});
        } else {
            // A line that fits neither form is a path as a whole, colon included, so no non-empty
            // line is lost.
            targets.push_back({std::string(line), std::nullopt});
        }
    }
    return targets;
}

std::optional<std::pair<agent::LineRange, std::string>> path_with_range(const std::filesystem::path& working_dir,
                                                                        std::string_view path_text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(path_text);
    if (trimmed.find('\n') != std::string_view::npos)
        return std::nullopt;
    auto window = split_window(trimmed);
    if (!window)
        return std::nullopt;
    auto existing = platform::entry_type(resolve_tool_path(working_dir, path_text));
    // Only an entry known to exist overrules the window; if the check itself fails, the window
    // stands.
    if (existing && existing->has_value())
        return std::nullopt;
    return std::pair{window->first, std::string(window->second)};
}

std::filesystem::path resolve_tool_path(const std::filesystem::path& working_dir, std::string_view path_text)
{
    std::filesystem::path given{std::string(path_text)};
    if (given.is_absolute())
        return given;
    return working_dir / given;
}

} // namespace quarnel::tools
