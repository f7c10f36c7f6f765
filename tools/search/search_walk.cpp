#include "tools/search/search_walk.h"

#include "tools/search/search_matcher.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/thread_start.h"
#include "platform/regex.h"
#include "state/fs/text_file.h"
#include "state/walk/project_walker.h"
#include "text/glob.h"
#include "text/utf8.h"

#include <algorithm>
#include <atomic>
#include <span>

namespace quarnel::tools {

namespace {

constexpr size_t DISPLAY_LINE_MAX = 512;
constexpr size_t DISPLAY_WINDOW = 400;
constexpr size_t BINARY_PROBE = 8192;
constexpr size_t SEARCH_THREADS_MAX = 4;
constexpr size_t SEARCH_FIRST_PHASE_FILES = 256;
constexpr size_t SEARCH_WORKER_STACK = 2u << 20;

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

// What reading one file gave: whether it was looked through, or its size when too large to read.
struct WalkFileSearched {
    bool looked = false;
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

// Reads one file and appends its hits to `hits`; `limit_reached` as `search_text_for_hits` says.
struct FileSearch {
    WalkFileSearched file;
    bool limit_reached = false;
};
FileSearch search_file(const SearchMatcher& matcher, const state::WalkedFile& file, uint64_t limit,
                       std::vector<GrepMatch>& hits)
{
    FileSearch found;
    found.file.too_large = size_over_limit(file.full_path);
    if (found.file.too_large)
        return found;
    const std::optional<std::string> text = text_file_read(file.full_path);
    if (!text || std::string_view(*text).substr(0, BINARY_PROBE).find('\0') != std::string_view::npos)
        return found;
    found.file.looked = true;
    found.limit_reached = search_text_for_hits(matcher, *text, file.relative_path, limit, hits);
    return found;
}

// What one worker gave: its hits (at most `room`), the files it looked through, the files too
// large to read, and whether a further matching line was met beyond `room`.
struct WorkerResult {
    std::vector<GrepMatch> hits;
    uint64_t files_looked = 0;
    std::vector<GrepSkipped> too_large;
    bool truncated = false;
};

void note_file(const WalkFileSearched& file, const state::WalkedFile& walked, uint64_t& files_looked,
               std::vector<GrepSkipped>& too_large)
{
    if (file.looked)
        ++files_looked;
    if (file.too_large)
        too_large.push_back({walked.relative_path, *file.too_large});
}

// One worker over its chunk. Slot k of the board holds its hit count after each file, and
// room + 1 once it met a line beyond the room. A worker stops when the slots before its own add
// up to more than the room: the chunks before it then certainly fill the room and leave a line
// beyond it, so the ordered merge drops this chunk whatever it finds. Stopping already when they
// merely fill the room would leave unknown whether a further line exists.
WorkerResult scan_worker(std::string_view pattern, const SearchOptions& options, std::vector<std::atomic<uint64_t>>& board,
                         std::span<const state::WalkedFile> chunk, size_t k, uint64_t room)
{
    WorkerResult result;
    if (room == UINT64_MAX)
        room = UINT64_MAX - 1; // no search holds that many hits; keeps room + 1 representable
    const Result<SearchMatcher> matcher = build_search_matcher(pattern, options.ignore_case);
    if (!matcher)
        return result;
    for (const state::WalkedFile& file : chunk) {
        uint64_t before = 0;
        for (size_t j = 0; j < k && before <= room; ++j)
            before += std::min(board[j].load(std::memory_order_relaxed), room + 1);
        if (before > room)
            break;
        const FileSearch searched = search_file(*matcher, file, room, result.hits);
        note_file(searched.file, file, result.files_looked, result.too_large);
        if (searched.limit_reached) {
            result.truncated = true;
            board[k].store(room + 1, std::memory_order_relaxed);
            break;
        }
        board[k].store(result.hits.size(), std::memory_order_relaxed);
    }
    return result;
}

} // namespace

Result<GrepSearch> grep_walk(const std::filesystem::path& root, std::string_view pattern, const SearchOptions& options)
{
    Result<SearchMatcher> matcher = build_search_matcher(pattern, options.ignore_case);
    if (!matcher)
        return std::unexpected(matcher.error());
    const unsigned processors = platform::processor_count();
    const size_t threads = processors == 0 ? 1 : std::min<size_t>(SEARCH_THREADS_MAX, processors);
    state::ProjectWalker walker =
        state::walk_project_files(root, options.honour_ignores ? state::HonourIgnores::Yes : state::HonourIgnores::No);
    GrepSearch search;
    auto next_passing = [&]() -> std::optional<state::WalkedFile> {
        while (std::optional<state::WalkedFile> file = state::walk_next(walker)) {
            search.names_not_utf8 = walker.names_not_utf8_dirs.size();
            if (!options.glob || search_glob_matches(*options.glob, file->relative_path))
                return file;
        }
        search.names_not_utf8 = walker.names_not_utf8_dirs.size();
        return std::nullopt;
    };
    const uint64_t limit = options.match_cap;
    // Small trees cost no thread: the first files are searched here, and so is everything when
    // only one processor is there.
    for (size_t taken = 0; threads == 1 || taken < SEARCH_FIRST_PHASE_FILES; ++taken) {
        const std::optional<state::WalkedFile> file = next_passing();
        if (!file)
            return search;
        const FileSearch searched = search_file(*matcher, *file, limit, search.matches);
        note_file(searched.file, *file, search.files_looked, search.too_large);
        if (searched.limit_reached) {
            search.stopped = true;
            return search;
        }
    }
    std::vector<state::WalkedFile> rest;
    while (std::optional<state::WalkedFile> file = next_passing())
        rest.push_back(std::move(*file));
    if (rest.empty())
        return search;
    const uint64_t room = limit - std::min<uint64_t>(limit, search.matches.size());
    const size_t chunk_size = std::max<size_t>(1, (rest.size() + threads - 1) / threads);
    const size_t chunks = (rest.size() + chunk_size - 1) / chunk_size;
    std::vector<std::atomic<uint64_t>> board(chunks);
    std::vector<WorkerResult> results(chunks);
    std::vector<platform::JoinableThread> running;
    for (size_t k = 0; k < chunks; ++k) {
        const std::span<const state::WalkedFile> chunk =
            std::span<const state::WalkedFile>(rest).subspan(k * chunk_size, std::min(chunk_size, rest.size() - k * chunk_size));
        auto body = [&, chunk, k] { results[k] = scan_worker(pattern, options, board, chunk, k, room); };
        Result<platform::JoinableThread> started = platform::thread_start_joinable(SEARCH_WORKER_STACK, body);
        if (started)
            running.push_back(std::move(*started));
        else
            body(); // no thread to be had: this chunk on the calling thread, with the same answer
    }
    for (platform::JoinableThread& thread : running)
        thread.join();
    // In chunk order, so the hits are the walk's first ones whatever the number of threads.
    for (WorkerResult& result : results) {
        search.files_looked += result.files_looked;
        search.too_large.insert(search.too_large.end(), std::make_move_iterator(result.too_large.begin()),
                                std::make_move_iterator(result.too_large.end()));
        const uint64_t fits = limit - std::min<uint64_t>(limit, search.matches.size());
        const bool overflows = result.hits.size() > fits;
        const size_t taken = size_t(std::min<uint64_t>(fits, result.hits.size()));
        search.matches.insert(search.matches.end(), std::make_move_iterator(result.hits.begin()),
                              std::make_move_iterator(result.hits.begin() + long(taken)));
        if (overflows || result.truncated) {
            search.stopped = true;
            break;
        }
    }
    return search;
}

FindSearch find_walk(const std::filesystem::path& root, std::string_view glob, uint64_t limit)
{
    FindSearch search;
    state::ProjectWalker walker = state::walk_project_files(root, state::HonourIgnores::Yes);
    while (std::optional<state::WalkedFile> file = state::walk_next(walker)) {
        search.names_not_utf8 = walker.names_not_utf8_dirs.size();
        ++search.files_looked;
        if (!search_glob_matches(glob, file->relative_path))
            continue;
        if (search.paths.size() >= limit) {
            search.stopped = true;
            break;
        }
        search.paths.push_back(std::move(file->relative_path));
    }
    search.names_not_utf8 = walker.names_not_utf8_dirs.size();
    return search;
}

} // namespace quarnel::tools
