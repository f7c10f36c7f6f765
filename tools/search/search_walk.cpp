#include "tools/search/search_walk.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/regex.h"
#include "state/fs/text_file.h"
#include "state/walk/project_walker.h"
#include "text/glob.h"
#include "text/utf8.h"

namespace quarnel::tools {

namespace {

constexpr size_t TEXT_FILE_MAX = 8'388'608;
constexpr size_t DISPLAY_LINE_MAX = 512;
constexpr size_t DISPLAY_WINDOW = 400;
constexpr size_t BINARY_PROBE = 8192;

size_t floor_boundary(std::string_view text, size_t at)
{
    at = std::min(at, text.size());
    while (at > 0 && !text::utf8_is_char_boundary(text, at))
        --at;
    return at;
}

} // namespace

bool search_glob_matches(std::string_view pattern, std::string_view relative_path)
{
    if (pattern.find('/') != std::string_view::npos)
        return text::glob_match(pattern, relative_path);
    const size_t slash = relative_path.rfind('/');
    return text::glob_match(pattern, slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1));
}

std::optional<std::string> text_file_read(const std::filesystem::path& path)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    if (!type || !*type || **type != platform::EntryType::File)
        return std::nullopt;
    Result<std::string> bytes = state::read_text_file(path.string(), TEXT_FILE_MAX);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

std::string line_for_display(std::string_view line, size_t column)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() <= DISPLAY_LINE_MAX)
        return std::string(line);
    size_t start = column > DISPLAY_WINDOW / 2 ? column - DISPLAY_WINDOW / 2 : 0;
    start = floor_boundary(line, std::min(start, line.size()));
    const size_t end = floor_boundary(line, start + DISPLAY_WINDOW);
    std::string shown;
    if (start > 0)
        shown += "…";
    shown += line.substr(start, end - start);
    if (end < line.size())
        shown += "…";
    return shown;
}

Result<GrepSearch> grep_walk(const std::filesystem::path& root, std::string_view pattern, const SearchOptions& options)
{
    Result<platform::Regex> regex = platform::Regex::compile(
        pattern, options.ignore_case ? platform::RegexCase::Insensitive : platform::RegexCase::Sensitive);
    if (!regex)
        return std::unexpected(regex.error());
    GrepSearch search;
    state::ProjectWalker walker =
        state::walk_project_files(root, options.honour_ignores ? state::HonourIgnores::Yes : state::HonourIgnores::No);
    while (std::optional<state::WalkedFile> file = state::walk_next(walker)) {
        if (options.glob && !search_glob_matches(*options.glob, file->relative_path))
            continue;
        const std::optional<std::string> text = text_file_read(file->full_path);
        if (!text)
            continue;
        ++search.files_looked;
        if (std::string_view(*text).substr(0, BINARY_PROBE).find('\0') != std::string_view::npos)
            continue;
        const std::string_view body = *text;
        uint64_t number = 0;
        size_t start = 0;
        while (start < body.size()) {
            size_t end = body.find('\n', start);
            if (end == std::string_view::npos)
                end = body.size();
            const std::string_view line = body.substr(start, end - start);
            ++number;
            if (const std::optional<size_t> column = regex->find(line)) {
                if (search.matches.size() >= options.match_cap) {
                    search.stopped = true;
                    return search;
                }
                search.matches.push_back({file->relative_path, number, line_for_display(line, *column)});
            }
            start = end + 1;
        }
    }
    return search;
}

FindSearch find_walk(const std::filesystem::path& root, std::string_view glob, uint64_t limit)
{
    FindSearch search;
    state::ProjectWalker walker = state::walk_project_files(root, state::HonourIgnores::Yes);
    while (std::optional<state::WalkedFile> file = state::walk_next(walker)) {
        ++search.files_looked;
        if (!search_glob_matches(glob, file->relative_path))
            continue;
        if (search.paths.size() >= limit) {
            search.stopped = true;
            break;
        }
        search.paths.push_back(std::move(file->relative_path));
    }
    return search;
}

} // namespace quarnel::tools
