#include "tools/search/search_walk.h"

#include "tools/search/search_matcher.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/regex.h"
#include "state/fs/text_file.h"
#include "state/walk/project_walker.h"
#include "text/glob.h"
#include "text/utf8.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quarnel::tools {

namespace {

constexpr size_t DISPLAY_LINE_MAX = 512;
constexpr size_t DISPLAY_WINDOW = 400;
constexpr size_t BINARY_PROBE = 8192;
constexpr size_t SEARCH_THREADS_MAX = 4;
constexpr size_t SEARCH_BATCH_FILES = 1024;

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
    Result<std::string> bytes = state::read_text_file(path.string(), SEARCH_FILE_MAX);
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
    // A window near the end still shows its full width.
    size_t start = column > DISPLAY_WINDOW / 2 ? column - DISPLAY_WINDOW / 2 : 0;
    start = text::utf8_floor_boundary(line, std::min(start, line.size() - DISPLAY_WINDOW));
    const size_t end = text::utf8_floor_boundary(line, start + DISPLAY_WINDOW);
    std::string shown;
    if (start > 0)
        shown += "…";
    shown += line.substr(start, end - start);
    if (end < line.size())
        shown += "…";
    return shown;
}

namespace {

// What one file gave: whether it was looked through, and its first matches (at most `keep`);
// or the size that kept it from being read.
struct FileMatches {
    bool looked = false;
    std::vector<GrepMatch> matches;
    std::optional<uint64_t> too_large;
};

// The size of a regular file over the search's limit; none for any other file.
std::optional<uint64_t> size_over_limit(const std::filesystem::path& path)
{
    const Result<platform::Fd> file = platform::open_read_only_no_follow(path);
    if (!file)
        return std::nullopt;
    const Result<uint64_t> size = platform::open_file_size(*file);
    if (!size || *size <= SEARCH_FILE_MAX)
        return std::nullopt;
    return *size;
}

FileMatches search_file(const SearchMatcher& matcher, const state::WalkedFile& file, uint64_t keep)
{
    FileMatches found;
    found.too_large = size_over_limit(file.full_path);
    if (found.too_large)
        return found;
    const std::optional<std::string> text = text_file_read(file.full_path);
    if (!text || std::string_view(*text).substr(0, BINARY_PROBE).find('\0') != std::string_view::npos)
        return found;
    found.looked = true;
    (void)search_text_for_hits(matcher, *text, file.relative_path, keep, found.matches);
    return found;
}

} // namespace

Result<GrepSearch> grep_walk(const std::filesystem::path& root, std::string_view pattern, const SearchOptions& options)
{
    Result<SearchMatcher> matcher = build_search_matcher(pattern, options.ignore_case);
    if (!matcher)
        return std::unexpected(matcher.error());
    state::ProjectWalker walker =
        state::walk_project_files(root, options.honour_ignores ? state::HonourIgnores::Yes : state::HonourIgnores::No);
    const uint64_t cap = options.match_cap;
    const uint64_t keep = cap == UINT64_MAX ? cap : cap + 1;
    const size_t workers = std::min<size_t>(SEARCH_THREADS_MAX, std::max(1u, std::thread::hardware_concurrency()));
    GrepSearch search;
    // The walk goes on in batches, so a search that reaches its cap early stops walking too and
    // memory stays bounded by a batch. In a batch, files are taken in walk order by up to four
    // threads; each taken file is searched whole (up to one match past the cap), so the results
    // of every file before the last one taken are complete and are joined in order.
    std::vector<state::WalkedFile> files;
    bool walked_all = false;
    while (!walked_all) {
        files.clear();
        while (files.size() < SEARCH_BATCH_FILES) {
            std::optional<state::WalkedFile> file = state::walk_next(walker);
            if (!file) {
                walked_all = true;
                break;
            }
            if (!options.glob || search_glob_matches(*options.glob, file->relative_path))
                files.push_back(std::move(*file));
        }
        const uint64_t before = search.matches.size();
        std::vector<FileMatches> results(files.size());
        std::atomic<size_t> next{0};
        std::atomic<uint64_t> found{before};
        auto work = [&] {
            while (found.load() <= cap) {
                const size_t index = next.fetch_add(1);
                if (index >= files.size())
                    return;
                results[index] = search_file(*matcher, files[index], keep);
                found.fetch_add(results[index].matches.size());
            }
        };
        const size_t threads_wanted = std::min(workers, files.size());
        if (threads_wanted <= 1) {
            work();
        } else {
            std::vector<std::thread> threads;
            for (size_t i = 0; i < threads_wanted; ++i)
                threads.emplace_back(work);
            for (std::thread& thread : threads)
                thread.join();
        }
        const size_t taken = std::min(next.load(), files.size());
        for (size_t i = 0; i < taken; ++i) {
            if (results[i].looked)
                ++search.files_looked;
            if (results[i].too_large)
                search.too_large.push_back({files[i].relative_path, *results[i].too_large});
            for (GrepMatch& match : results[i].matches) {
                if (search.matches.size() >= cap) {
                    search.stopped = true;
                    return search;
                }
                search.matches.push_back(std::move(match));
            }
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
