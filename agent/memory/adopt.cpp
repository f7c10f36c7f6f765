/*
 * Gathers into one memory file the facts that other work trees and past sessions of the same git
 * repository left in theirs. Candidate files come from two sources: the repository's known work
 * trees, then a scan of the session directories whose recorded working directory belongs to it.
 * Their texts are read first; then, under the data lock, the own file is read and merged with them
 * by key, and the winning lines are appended in one atomic write. The other files are only read.
 * Lines are handled as views into texts held by the main function, so those strings must stay
 * unchanged during the merge.
 */
#include "agent/memory/adopt.h"

#include "agent/journal/journal_line.h"
#include "agent/memory/fact.h"
#include "agent/memory/project_identity.h"
#include "agent/memory/stores.h"
#include "agent/permissions/git_dirs.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/session_dir.h"
#include "state/fs/text_file.h"
#include "state/sort.h"
#include "state/walk/project_walker.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// The longest first line of a journal looked at, and the most entries a directory scan reads.
constexpr size_t ADOPT_FIRST_LINE_MAX = size_t(1) << 20;
constexpr size_t ADOPT_DIR_ENTRIES_MAX = 65536;

bool adopt_is_regular_file(const fs::path& path)
{
    // A failed lookup and a missing entry are separate results here; both count as not being a
    // file.
    const auto type = platform::entry_type(path);
    return type && *type && **type == platform::EntryType::File;
}

bool adopt_is_directory(const fs::path& path)
{
    const auto type = platform::entry_type(path);
    return type && *type && **type == platform::EntryType::Directory;
}

// Compares whole path components, so `/a/bc` is not within `/a/b`, while a path is within itself.
// Nothing is resolved, so both paths should be normalized first.
bool adopt_path_within(const fs::path& path, const fs::path& base)
{
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty() && std::next(b) == base.end())
            break; // a trailing separator
        if (p == path.end() || *p != *b)
            return false;
    }
    return true;
}

// The top directories of a repository's linked work trees: for each entry of `worktrees`, the
// parent of the path its `gitdir` file names.
std::vector<fs::path> adopt_linked_worktrees(const fs::path& common)
{
    std::vector<fs::path> tops;
    const fs::path dir = common / "worktrees";
    (void)platform::list_directory(dir, ADOPT_DIR_ENTRIES_MAX, [&](const platform::DirEntry& entry) {
        const fs::path entry_path = dir / entry.name;
        const std::optional<std::string> text = state::text_file_read_capped(entry_path / "gitdir");
        if (!text)
            return true;
        const std::string_view named = text::trim_unicode_white_space(*text);
        if (named.empty())
            return true;
        // A relative name is taken from the entry's directory, and an absolute one replaces it:
        // `/work/x/.git` gives the work tree `/work/x`.
        const fs::path joined = entry_path / std::string(named);
        if (joined.has_parent_path() && joined.parent_path() != joined)
            tops.push_back(joined.parent_path());
        return true;
    });
    return tops;
}

// Reads block by block, so a long journal is not loaded for its first line. A file without a
// newline gives all its text, an empty file an empty line, and a read error nothing. The limit is
// tested before each block, so a longer line comes back cut.
std::optional<std::string> adopt_first_line(const fs::path& journal)
{
    Result<platform::Fd> fd = platform::open_read_only(journal);
    if (!fd)
        return std::nullopt;
    std::string line;
    char block[4096];
    while (line.size() < ADOPT_FIRST_LINE_MAX) {
        const Result<size_t> got = platform::read_some(fd->get(), block);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        const std::string_view chunk(block, *got);
        if (const size_t end = chunk.find('\n'); end != std::string_view::npos) {
            line.append(chunk.substr(0, end));
            return line;
        }
        line.append(chunk);
    }
    return line;
}

// An empty line is blank too, as `all_of` is true for an empty range.
bool adopt_blank(std::string_view line)
{
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; });
}

// The results point into `text`, which must outlive them. A last line without a newline is
// included.
std::vector<std::string_view> adopt_nonblank_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!adopt_blank(line))
            lines.push_back(line);
    }
    return lines;
}

bool adopt_contains(const std::vector<fs::path>& paths, const fs::path& path)
{
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The best line seen so far for one key. `line` is a view, and `from_candidate` tells whether it
// still has to be added to the own file.
struct AdoptEntry {
    uint32_t revision = 0;
    uint64_t at = 0;
    bool from_candidate = false;
    std::string_view line;
};

} // namespace

// Journals are tried in sorted order until one begins with a meta record; unreadable files and
// other first lines are passed over.
std::optional<fs::path> session_dir_working_dir(const fs::path& session_dir)
{
    for (const fs::path& journal : state::read_dir_sorted(session_dir)) {
        const std::optional<std::string> first = adopt_first_line(journal);
        if (!first)
            continue;
        const auto record = session_parse_journal_line(*first);
        if (!record || record->kind != SessionRecordKind::Meta)
            continue;
        if (const auto* meta = std::get_if<MetaRecord>(&record->body))
            return fs::path(meta->cwd);
    }
    return std::nullopt;
}

void memory_adopt_other_files(const fs::path& own_file, const fs::path& state_dir, const fs::path& working_dir)
{
    const std::optional<GitLocation> location = git_common_dir(working_dir);
    if (!location)
        return;
    const fs::path common = path_normalize_lexical(location->common);
    std::vector<fs::path> worktrees;
    // The main work tree goes first and the linked ones follow in sorted order. The order matters
    // because the first line seen wins a tie in the merge.
    if (std::optional<fs::path> main = git_main_worktree(common))
        worktrees.push_back(path_normalize_lexical(*main));
    std::vector<fs::path> linked = adopt_linked_worktrees(common);
    std::sort(linked.begin(), linked.end());
    for (const fs::path& top : linked)
        worktrees.push_back(path_normalize_lexical(top));

    std::vector<fs::path> candidates;
    // Sees `candidates` as it grows, so a file reached by two routes is taken once. The file
    // system is asked last.
    const auto may_take = [&](const fs::path& file) {
        return file != own_file && !adopt_contains(candidates, file) && adopt_is_regular_file(file);
    };
    for (const fs::path& top : worktrees)
        if (const fs::path file = state::session_dir_for_project(state_dir, top) / "memory"; may_take(file))
            candidates.push_back(file);

    std::vector<fs::path> matching;
    // This scan finds what the work tree list cannot: sessions started in a subdirectory, or in a
    // work tree that has since been removed.
    const fs::path sessions = state_dir / "sessions";
    (void)platform::list_directory(sessions, ADOPT_DIR_ENTRIES_MAX, [&](const platform::DirEntry& entry) {
        const fs::path file = sessions / entry.name / "memory";
        if (!may_take(file) || adopt_contains(matching, file))
            return true;
        const std::optional<fs::path> recorded = session_dir_working_dir(sessions / entry.name);
        if (!recorded)
            return true;
        const fs::path dir = path_normalize_lexical(*recorded);
        bool matches = false;
        // A directory that still lies in a repository is judged by that repository. Only when it
        // is gone or outside git does its path decide, by lying under one of the known work trees.
        const std::optional<GitLocation> there = adopt_is_directory(dir) ? git_common_dir(dir) : std::nullopt;
        // Matches when the directory maps to this same memory file, or when its git directory sits
        // in the common `worktrees`, as `/repo/.git/worktrees/x` does for `/repo/.git`.
        if (there)
            matches = memory_store_path_for(state_dir, dir) == own_file
                || path_normalize_lexical(there->gitdir).parent_path() == common / "worktrees";
        else
            matches = std::any_of(worktrees.begin(), worktrees.end(),
                                  [&](const fs::path& top) { return adopt_path_within(dir, top); });
        if (matches)
            matching.push_back(file);
        return true;
    });
    // Directory listings come in no fixed order; sorting makes ties fall the same way on each run.
    std::sort(matching.begin(), matching.end());
    candidates.insert(candidates.end(), matching.begin(), matching.end());

    // Filled completely before any line is viewed, since growing the vector may move the strings
    // and leave views dangling.
    std::vector<std::string> texts;
    for (const fs::path& file : candidates)
        if (std::optional<std::string> bytes = state::regular_file_read_no_follow(file, size_t(MEMORY_FILE_MAX_BYTES));
            bytes && text::utf8_is_valid(*bytes))
            texts.push_back(std::move(*bytes));
    if (texts.empty())
        return;

    // A bare file name has no parent path, so the current directory stands in for it.
    fs::path dir = own_file.parent_path();
    if (dir.empty())
        dir = ".";
    if (!platform::create_directories(dir, 0700))
        return;
    // Taken before the own file is read and held until the function returns, so another holder of
    // this lock cannot write between the read and the rewrite.
    Result<state::FileLock> lock = state::data_lock_acquire(dir, "the memory", 10);
    if (!lock)
        return;
    // The own file is taken as bytes, line by line: a bad byte in one line must not make the
    // rewrite below drop the whole file. A file that cannot be read is left alone.
    std::string own;
    if (Result<std::string> read = state::read_text_file(own_file.string(), size_t(MEMORY_FILE_MAX_BYTES)))
        own = std::move(*read);
    else if (read.error().kind() != ErrorKind::NotFound)
        return;

    // Maps each key to its index in `entries`, which keeps the lines in the order their keys were
    // first met.
    std::map<std::string, size_t> by_key;
    std::vector<AdoptEntry> entries;
    std::vector<std::string_view> kept_raw;
    const std::vector<std::string_view> own_lines = adopt_nonblank_lines(own);
    const auto walk = [&](const std::vector<std::string_view>& lines, bool from_candidate) {
        for (const std::string_view line : lines) {
            const std::optional<MemoryLine> parsed = memory_line_parse(line);
            if (!parsed) {
                // A line that does not parse is carried over unchanged, but once only. The check
                // against the own lines keeps a later run from adding it again.
                if (from_candidate && std::find(own_lines.begin(), own_lines.end(), line) == own_lines.end()
                    && std::find(kept_raw.begin(), kept_raw.end(), line) == kept_raw.end())
                    kept_raw.push_back(line);
                continue;
            }
            // `entries.size()` is the index the new entry gets from the `push_back` just below, so
            // the two must stay together.
            const auto [found, fresh] = by_key.try_emplace(parsed->key, entries.size());
            if (fresh) {
                entries.push_back({parsed->revision, parsed->at, from_candidate, line});
                continue;
            }
            AdoptEntry& entry = entries[found->second];
            // The higher revision wins, then the later time. Against revision 3 at 100, revision 3
            // at 120 replaces it, revision 2 at 999 does not, and an exact tie keeps the line
            // already held.
            if (std::pair(parsed->revision, parsed->at) > std::pair(entry.revision, entry.at))
                entry = {parsed->revision, parsed->at, from_candidate, line};
        }
    };
    // Walked first so that the own file wins ties. This also makes a repeated run find nothing to
    // add.
    walk(own_lines, false);
    for (const std::string& text : texts)
        walk(adopt_nonblank_lines(text), true);

    // The own lines are not removed: a newer line for the same key goes after the older one, and
    // both stay in the file.
    std::string appended;
    for (const AdoptEntry& entry : entries)
        if (entry.from_candidate) {
            appended.append(entry.line);
            appended.push_back('\n');
        }
    for (const std::string_view line : kept_raw) {
        appended.append(line);
        appended.push_back('\n');
    }
    // Nothing new was found, so the file is left untouched.
    if (appended.empty())
        return;
    // `appended` has to be finished before this move, because the entries and own lines are views
    // into `own`.
    std::string next = std::move(own);
    // Without this newline the first adopted line would run into an unfinished last line.
    if (!next.empty() && next.back() != '\n')
        next.push_back('\n');
    next += appended;
    (void)state::write_file_atomic(own_file, next);
}

} // namespace quarnel::agent
