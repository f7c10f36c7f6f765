/*
 * Decides whether a tool call of a side question may run, and words the refusal when it may not.
 * There are two separate tests: the tool's name against a fixed list, and the paths found in its
 * JSON arguments against the working directory. For the second, the paths are pulled out of the
 * raw arguments, cleaned up line by line for "read", resolved on disk and compared component by
 * component. No state is kept between calls, but the path answers depend on the file system at the
 * moment of the call.
 */
#include "ai/side/side_tools.h"

#include "ai/amounts.h"
#include "json/reader.h"
#include "text/white_space.h"

#include <system_error>

namespace quarnel::ai {

namespace {

bool all_digits(std::string_view text)
{
    // An empty text is not a number, so "a.cpp:" and "a.cpp:5-" keep their endings.
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The line without a trailing ":N" or ":N-M", or none when it has no such reference.
std::optional<std::string_view> without_line_reference(std::string_view line)
{
    // The last colon is taken, so one reference comes off at most: "src/a.cpp:10-20" has it at 9,
    // both halves of "10-20" are digits and "src/a.cpp" is left, while "a:1:2" becomes "a:1". A
    // colon at 0 would leave an empty path, so it gives none.
    const size_t colon = line.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view reference = line.substr(colon + 1);
    const size_t hyphen = reference.find('-');
    const bool numbered = hyphen == std::string_view::npos
                            ? all_digits(reference)
                            : all_digits(reference.substr(0, hyphen)) && all_digits(reference.substr(hyphen + 1));
    if (!numbered)
        return std::nullopt;
    return line.substr(0, colon);
}

bool names_existing_file(std::string_view path, const std::filesystem::path& working_dir)
{
    // With an error code passed in, a lookup that fails counts as "no such file" instead of
    // throwing.
    std::error_code error;
    return std::filesystem::exists(working_dir / std::filesystem::path(std::string(path)), error);
}

// Compares whole components, so "/work/ab" is not under "/work/a", as a test on the text's prefix
// would claim. Equal paths count as under. Both paths must be resolved beforehand, because ".." is
// compared here like any other name.
bool lies_under(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty()) // a trailing separator
            continue;
        if (a == inner.end() || *a != *b)
            return false;
    }
    return true;
}

// The paths the members of that name give: a string value decoded, any other value (or a string
// that does not decode) as its raw JSON text, so that a tool is never handed a path that was not
// tested. Every member of the name counts: a reader that keeps the last one must not see an
// untested path.
std::vector<std::string> member_paths(std::string_view arguments, std::string_view key)
{
    std::vector<std::string> paths;
    json::JsonReader reader(arguments);
    const auto walked = json::json_each_member(reader, [&](json::JsonRawStr name) -> json::JsonResult<void> {
        if (!json::json_key_equals(name, key))
            return json::json_skip_value(reader);
        auto value = json::json_read_raw_value(reader);
        if (!value)
            return std::unexpected(value.error());
        std::string decoded;
        if (value->size() >= 2 && value->front() == '"' && json::json_unescape_into(value->substr(1, value->size() - 2), decoded))
            paths.push_back(std::move(decoded));
        else
            paths.emplace_back(*value);
        return {};
    });
    (void)walked;
    return paths;
}

} // namespace

bool side_tool_allowed(std::string_view name)
{
    for (std::string_view allowed : SIDE_TOOL_NAMES)
        if (allowed == name)
            return true;
    return false;
}

std::string side_tool_refusal(std::string_view name)
{
    std::string text = "`";
    text.append(name);
    text.append("` does not run in a side question (read-only only: ");
    for (size_t i = 0; i < SIDE_TOOL_NAMES.size(); ++i) {
        if (i > 0)
            text.append(", ");
        text.append(SIDE_TOOL_NAMES[i]);
    }
    text.append("); answer directly without it");
    return text;
}

std::string side_path_outside(std::string_view path)
{
    std::string text = "`";
    text.append(path);
    text.append("` is not inside the working directory: a side question reads only there");
    return text;
}

bool path_is_inside(std::string_view path, const std::filesystem::path& working_dir)
{
    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(working_dir, error);
    if (error)
        return false;
    // Joining an absolute path replaces the working directory altogether, and ".." may climb out
    // of it; the comparison therefore needs the resolved target, not the joined text.
    const std::filesystem::path target = std::filesystem::canonical(working_dir / std::filesystem::path(std::string(path)), error);
    if (error)
        return false;
    return lies_under(target, base);
}

std::vector<std::string> side_read_paths(std::string_view argument, const std::filesystem::path& working_dir)
{
    std::vector<std::string> paths;
    while (!argument.empty()) {
        const size_t end = argument.find('\n');
        std::string_view line = argument.substr(0, end);
        argument = end == std::string_view::npos ? std::string_view() : argument.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);
        if (line.empty())
            continue;
        // The line is tried as written first, so an existing file really called "notes:12" keeps
        // its ending.
        if (!names_existing_file(line, working_dir))
            if (const std::optional<std::string_view> bare = without_line_reference(line))
                line = *bare;
        paths.emplace_back(line);
    }
    return paths;
}

// A name without a branch here yields no paths, and side_paths_check then gives no refusal. That
// check is therefore no substitute for side_tool_allowed, which has to be asked about the name
// separately.
std::vector<std::string> side_tool_paths(std::string_view name, std::string_view arguments,
                                         const std::filesystem::path& working_dir)
{
    std::vector<std::string> paths;
    if (name == "read") {
        for (const std::string& argument : member_paths(arguments, "path"))
            for (std::string& path : side_read_paths(argument, working_dir))
                paths.push_back(std::move(path));
    } else if (name == "grep" || name == "find" || name == "outline" || name == "inject") {
        paths = member_paths(arguments, "path");
    } else if (name == "git") {
        for (std::string_view key : {"cwd", "path"})
            for (std::string& path : member_paths(arguments, key))
                paths.push_back(std::move(path));
    }
    return paths;
}

std::optional<std::string> side_paths_check(std::string_view name, std::string_view arguments,
                                            const std::filesystem::path& working_dir)
{
    for (const std::string& path : side_tool_paths(name, arguments, working_dir))
        if (!path_is_inside(path, working_dir))
            return side_path_outside(path);
    return std::nullopt;
}

} // namespace quarnel::ai
