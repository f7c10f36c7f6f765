#include "tools/index/grep.h"

#include "text/packed_texts.h"
#include "tools/index/build.h"
#include "tools/index/lookup.h"
#include "tools/index/overlay.h"
#include "tools/index/scope.h"
#include "text/code_language.h"
#include "text/regex_literals.h"
#include "platform/dir_lookup.h"
#include "platform/file_stat.h"
#include "platform/thread_start.h"
#include "tools/search/search_matcher.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t LANGUAGE_LAST_CODE = 9;  // 1-9: programming languages (10 is Markdown)
constexpr uint8_t LANGUAGE_LAST_KNOWN = 10;
constexpr auto TOOL_FOLDERS = text::pack_texts([] {
    return std::array<std::string_view, 4>{".agents/", ".claude/", ".github/", ".quarnel/"};
});
// More files to open than this are read on worker threads, which take them a chunk at a time
// (so a thread the system runs late holds back only its chunk); the chunks are merged in order.
constexpr size_t OPEN_ON_THREADS_AFTER = 256;
constexpr size_t OPEN_THREADS_MAX = 12;
constexpr size_t OPEN_CHUNKS_PER_THREAD = 8;
constexpr size_t OPEN_CHUNK_MIN = 16;
constexpr size_t OPEN_CHUNK_MAX = 256;
constexpr size_t OPEN_WORKER_STACK = 2u << 20;
// About what reading one more file costs, in bytes of posting list read and decoded.
constexpr uint64_t GREP_LIST_BYTES_PER_CANDIDATE = 4096;

// A file the search opens: its path relative to the root and below the searched directory.
struct FileToOpen {
    std::string_view path;
    std::string_view shown;
};

// What reading one file gave: whether it was text, and its hits within its chunk's list.
struct FileOpened {
    bool text = false;
    bool limit_reached = false; // a further line was met while the chunk's list was full
    size_t first_hit = 0;
    size_t hits = 0;
};

struct OpenChunk {
    std::vector<GrepMatch> hits;
    std::vector<FileOpened> files; // one per file read, in order; a stopped chunk has fewer
};

// The chunks' hit counts while they are read. Slot k holds chunk k's count, room + 1 once it met
// a line beyond the room; `all` is the sum of the slots, so that while it is within the room no
// chunk needs to add up the ones before it.
struct OpenBoard {
    std::vector<std::atomic<uint64_t>> slots;
    std::atomic<uint64_t> all{0};

    void set(size_t k, uint64_t count)
    {
        const uint64_t was = slots[k].exchange(count, std::memory_order_relaxed);
        all.fetch_add(count - was, std::memory_order_relaxed);
    }

    // Whether the chunks before k hold more than `room` hits, so the ordered merge never reaches k.
    bool settled_before(size_t k, uint64_t room) const
    {
        if (all.load(std::memory_order_relaxed) <= room)
            return false;
        uint64_t before = 0;
        for (size_t j = 0; j < k && before <= room; ++j)
            before += std::min(slots[j].load(std::memory_order_relaxed), room + 1);
        return before > room;
    }
};

// Reads a chunk's files in order into `chunk`; it stops once the chunks before it settle the
// answer.
void open_chunk(const SearchMatcher& matcher, const fs::path& root, const platform::Fd* root_handle,
                std::span<const FileToOpen> files, OpenBoard& board, size_t k, uint64_t room, OpenChunk& chunk)
{
    std::string buffer;
    for (const FileToOpen& file : files) {
        if (board.settled_before(k, room))
            return;
        FileOpened opened;
        opened.first_hit = chunk.hits.size();
        // The build's one rule for text: links, large and binary files are never read.
        const bool text = root_handle ? read_indexable_text_at(*root_handle, file.path, buffer)
                                      : read_indexable_text(root / fs::path(std::string(file.path)), buffer);
        if (text) {
            opened.text = true;
            opened.limit_reached = search_text_for_hits(matcher, buffer, file.shown, room, chunk.hits);
        }
        opened.hits = chunk.hits.size() - opened.first_hit;
        chunk.files.push_back(opened);
        if (opened.limit_reached) {
            board.set(k, room + 1);
            return;
        }
        if (opened.hits != 0)
            board.set(k, chunk.hits.size());
    }
}

// The files read, in chunks of `chunk_size` files in file order.
struct FilesOpened {
    size_t chunk_size = 1;
    std::vector<OpenChunk> chunks;
};

// Reads the files, on up to twelve threads when there are many.
FilesOpened open_files(const SearchMatcher& matcher, std::string_view pattern, bool ignore_case,
                       const fs::path& root, const std::vector<FileToOpen>& files, uint64_t room)
{
    if (room == UINT64_MAX)
        room = UINT64_MAX - 1; // keeps room + 1 representable
    const unsigned processors = platform::processor_count();
    const size_t threads = files.size() <= OPEN_ON_THREADS_AFTER || processors <= 1
                               ? 1
                               : std::min<size_t>(OPEN_THREADS_MAX, processors);
    const size_t chunk_size =
        threads == 1 ? std::max<size_t>(1, files.size())
                     : std::clamp<size_t>(files.size() / (threads * OPEN_CHUNKS_PER_THREAD), OPEN_CHUNK_MIN, OPEN_CHUNK_MAX);
    const size_t chunks = std::max<size_t>(1, (files.size() + chunk_size - 1) / chunk_size);
    // Each file is looked up from the root's handle (a shorter lookup than its whole path); when
    // the root cannot be opened so, by its whole path as before.
    const Result<platform::Fd> root_opened = platform::open_directory_lookup(root);
    const platform::Fd* root_handle = root_opened ? &*root_opened : nullptr;
    OpenBoard board{std::vector<std::atomic<uint64_t>>(chunks)};
    FilesOpened opened{chunk_size, std::vector<OpenChunk>(chunks)};
    std::vector<OpenChunk>& results = opened.chunks;
    if (chunks == 1) {
        open_chunk(matcher, root, root_handle, files, board, 0, room, results[0]);
        return opened;
    }
    // One task a thread, each taking the next chunk until none is left; a thread the system
    // refuses leaves its chunks to the others.
    std::atomic<size_t> next_chunk{0};
    platform::run_spread(threads, threads, OPEN_WORKER_STACK, [&](size_t) {
        // Each thread its own matcher: the engine's state is not shared between threads.
        const Result<SearchMatcher> own = build_search_matcher(pattern, ignore_case);
        for (size_t k = next_chunk.fetch_add(1); k < chunks; k = next_chunk.fetch_add(1)) {
            const size_t first = k * chunk_size;
            const std::span<const FileToOpen> part =
                std::span<const FileToOpen>(files).subspan(first, std::min(chunk_size, files.size() - first));
            open_chunk(own ? *own : matcher, root, root_handle, part, board, k, room, results[k]);
        }
    });
    return opened;
}

GramQuery gram_query_of(const text::LiteralNeed& need)
{
    GramQuery query;
    switch (need.kind) {
    case text::LiteralNeed::Kind::Unconstrained:
        break;
    case text::LiteralNeed::Kind::Literal:
        query.kind = GramQuery::Kind::Literal;
        query.literal = need.text;
        break;
    case text::LiteralNeed::Kind::Concat:
    case text::LiteralNeed::Kind::Alternation:
        query.kind = need.kind == text::LiteralNeed::Kind::Concat ? GramQuery::Kind::And : GramQuery::Kind::Or;
        for (const text::LiteralNeed& part : need.parts)
            query.children.push_back(gram_query_of(part));
        break;
    }
    return query;
}

bool sorted_holds(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::binary_search(ids.begin(), ids.end(), id);
}

// A file to open: an indexed one by id, or the view's k-th added path.
struct Candidate {
    uint32_t position = 0; // the id, or the id of the first indexed file ordering after the path
    bool added = false;
    uint32_t id_or_k = 0;
};

// An added file the trigram test ruled out: where it stands and which it is.
struct ExcludedAdded {
    uint32_t position = 0;
    uint32_t k = 0;
};

// A file in scope left unread for its size: where it stands, as a candidate would, and what the
// answer names.
struct TooLargeFile {
    uint32_t position = 0;
    bool added = false;
    uint32_t k = 0; // an added file's place among the added paths
    std::string_view path;
    uint64_t size = 0;
};

// Whether `file` stands before the candidate `entry` in path order (at one position, added paths
// first, in their order).
bool stands_before(const TooLargeFile& file, const Candidate& entry)
{
    if (file.position != entry.position)
        return file.position < entry.position;
    if (file.added != entry.added)
        return file.added;
    return file.added && file.k < entry.id_or_k;
}

struct GrepRun {
    const OpenedCodeIndex& index;
    const IndexOverlay& changes;
    const OverlayRecords* records; // none when nothing changed or was added
    size_t changed_records = 0;    // the records of changed files, before the added ones
    const GrepScope& scope;
    const SearchOptions& options;
    std::vector<ExcludedAdded> excluded;
    uint32_t cursor = 0;
    size_t excluded_cursor = 0;
    GrepSearch search;

    bool passes_glob(std::string_view path) const
    {
        return !options.glob || search_glob_matches(*options.glob, path.substr(scope.prefix.size()));
    }

    const OverlayFileRecord* changed_record(uint32_t id) const
    {
        if (!records)
            return nullptr;
        const auto begin = records->records.begin();
        const auto end = begin + long(changed_records);
        const auto at = std::lower_bound(begin, end, id, [](const OverlayFileRecord& r, uint32_t v) { return r.id_or_position < v; });
        return at != end && at->id_or_position == id ? &*at : nullptr;
    }

    const OverlayFileRecord* added_record(uint32_t k) const
    {
        if (!records || changed_records + k >= records->records.size())
            return nullptr;
        return &records->records[changed_records + k];
    }

    // The files in scope, passing the glob, that the search would read were they not larger than
    // it reads, in path order: as the index listed them, or as they stand now when changed or
    // added since the build.
    std::vector<TooLargeFile> too_large_files() const
    {
        std::vector<TooLargeFile> found;
        auto over = [](const FileStamp& stamp) { return stamp.size > INDEX_FILE_MAX && stamp.size != UINT64_MAX; };
        const std::vector<uint32_t>& listed = index.too_large_files();
        const uint32_t end = std::min<uint32_t>(scope.end, uint32_t(index.file_count()));
        for (auto at = std::lower_bound(listed.begin(), listed.end(), scope.first); at != listed.end() && *at < end; ++at)
            if (!sorted_holds(changes.removed, *at) && !sorted_holds(changes.changed, *at) && passes_glob(index.path_of(*at)))
                found.push_back({*at, false, 0, index.path_of(*at), index.files[*at].size});
        for (const uint32_t id : changes.changed) {
            if (id < scope.first || id >= end || sorted_holds(changes.removed, id))
                continue;
            const OverlayFileRecord* record = changed_record(id);
            if (!record || record->read_as_text || !passes_glob(index.path_of(id)))
                continue;
            const FileStamp& stamp = records->stamps[size_t(record - records->records.data())];
            if (over(stamp))
                found.push_back({id, false, 0, index.path_of(id), stamp.size});
        }
        for (size_t k = 0; k < changes.added.size(); ++k) {
            const std::string& path = changes.added[k];
            if (!path.starts_with(scope.prefix))
                continue;
            const OverlayFileRecord* record = added_record(uint32_t(k));
            if (!record || record->read_as_text || !passes_glob(path))
                continue;
            const FileStamp& stamp = records->stamps[changed_records + k];
            if (over(stamp))
                found.push_back({record->id_or_position, true, uint32_t(k), path, stamp.size});
        }
        std::sort(found.begin(), found.end(), [](const TooLargeFile& a, const TooLargeFile& b) {
            if (a.position != b.position)
                return a.position < b.position;
            if (a.added != b.added)
                return a.added;
            return a.k < b.k;
        });
        return found;
    }

    // Names the too-large files in the answer, those before `stop` alone when the search stopped
    // there, as a walk names only the files it came to.
    void name_too_large(const std::vector<TooLargeFile>& files, const Candidate* stop)
    {
        for (const TooLargeFile& file : files) {
            if (stop && !stands_before(file, *stop))
                break;
            search.too_large.push_back({std::string(file.path.substr(scope.prefix.size())), file.size});
        }
    }

    // Counts the excluded added files up to `position` (below it, or at it too).
    void count_excluded(uint32_t position, bool include_equal)
    {
        for (; excluded_cursor < excluded.size(); ++excluded_cursor) {
            const ExcludedAdded& next = excluded[excluded_cursor];
            if (include_equal ? next.position > position : next.position >= position)
                break;
            const OverlayFileRecord* record = added_record(next.k);
            if (record && record->read_as_text && passes_glob(changes.added[next.k]))
                ++search.files_looked;
        }
    }

    // Counts file `i` when the trigram test ruled it out and it was never opened: text when read,
    // still present, passing the glob; and before it the ruled-out added files up to it.
    void count_one(uint32_t i)
    {
        count_excluded(i, true);
        if (sorted_holds(changes.removed, i))
            return;
        if (const OverlayFileRecord* record = changed_record(i)) {
            if (!record->read_as_text)
                return;
        } else if (!(index.files[i].indexed & 1)) {
            return;
        }
        if (passes_glob(index.path_of(i)))
            ++search.files_looked;
    }

    // The first file number at or after `i` that `count_one` must judge alone: a removed file, a
    // changed one with a record, or the place of a ruled-out added file; the files before it are
    // counted from the index's running count. None (the largest number) when there is no such.
    uint32_t next_to_judge(uint32_t i) const
    {
        uint32_t next = UINT32_MAX;
        if (const auto at = std::lower_bound(changes.removed.begin(), changes.removed.end(), i); at != changes.removed.end())
            next = *at;
        if (records) {
            const auto begin = records->records.begin();
            const auto end = begin + long(changed_records);
            const auto at =
                std::lower_bound(begin, end, i, [](const OverlayFileRecord& r, uint32_t v) { return r.id_or_position < v; });
            if (at != end)
                next = std::min(next, at->id_or_position);
        }
        if (excluded_cursor < excluded.size())
            next = std::min(next, excluded[excluded_cursor].position);
        return next;
    }

    // Counts, once each and in path order, the in-scope files before `up_to` that the trigram
    // test ruled out and were never opened (`count_one`). Without a glob the runs of files the
    // changes leave alone are counted in one step each, so a search that opens a few files costs
    // the same in a small tree and a large one.
    void count_unopened(uint32_t up_to, bool include_equal)
    {
        if (options.glob) {
            for (uint32_t i = cursor; i < up_to; ++i)
                count_one(i);
        } else {
            const std::vector<uint32_t>& before = index.indexed_before();
            for (uint32_t i = cursor; i < up_to;) {
                const uint32_t judged = std::min(std::max(next_to_judge(i), i), up_to);
                search.files_looked += before[judged] - before[i];
                if (judged == up_to)
                    break;
                count_one(judged);
                i = judged + 1;
            }
        }
        cursor = std::max(cursor, up_to);
        count_excluded(up_to, include_equal);
    }
};

} // namespace

bool outside_code(std::string_view path, uint8_t language)
{
    if (language == 0 || language > LANGUAGE_LAST_CODE)
        return true;
    return std::any_of(TOOL_FOLDERS.begin(), TOOL_FOLDERS.end(), [&](std::string_view folder) { return path.starts_with(folder); });
}

IndexGrepAnswer indexed_grep(const CodeIndexView& view, const GrepScope& scope, std::string_view pattern,
                             const SearchOptions& options, bool code_only)
{
    IndexGrepAnswer answer;
    if (!options.honour_ignores || !view.index)
        return answer;
    const OpenedCodeIndex& index = *view.index;
    static const IndexOverlay NO_CHANGES;
    const IndexOverlay& changes = view.changes ? *view.changes : NO_CHANGES;

    const GramQuery query = gram_query_of(text::pattern_literal_need(pattern));
    // Every file opened is searched, so a posting list longer than what opening its few
    // candidates costs is left unread. Not for the code-only search: it counts a candidate it
    // leaves unopened differently from a file the trigrams ruled out, so its candidates are exact.
    const GramNarrowing narrowing{code_only ? UINT64_MAX : GREP_LIST_BYTES_PER_CANDIDATE};
    const Result<GramCandidates> candidates = index_candidate_files(index, query, options.ignore_case, narrowing);
    if (!candidates || !*candidates)
        return answer;
    Result<SearchMatcher> matcher = build_search_matcher(pattern, options.ignore_case);
    if (!matcher) {
        answer.kind = IndexGrepAnswer::Kind::PatternError;
        answer.error_text = matcher.error().message();
        return answer;
    }
    const std::shared_ptr<const OverlayRecords> records = overlay_records(changes, index, scope.root);
    GrepRun run{index, changes, records.get(), 0, scope, options, {}, scope.first, 0, {}};
    if (records)
        run.changed_records = size_t(std::count_if(records->records.begin(), records->records.end(),
                                                   [](const OverlayFileRecord& r) { return r.changed; }));

    const uint32_t first = scope.first;
    const uint32_t end = std::min<uint32_t>(scope.end, uint32_t(index.file_count()));
    auto in_scope = [&](uint32_t id) { return id >= first && id < end; };
    std::vector<uint32_t> ids;
    for (const uint32_t id : **candidates)
        if (in_scope(id) && !sorted_holds(changes.removed, id) && !sorted_holds(changes.changed, id))
            ids.push_back(id);
    // A changed file is judged by the trigrams of its current text, not by the postings.
    for (const uint32_t id : changes.changed) {
        if (!in_scope(id) || sorted_holds(changes.removed, id))
            continue;
        const OverlayFileRecord* record = run.changed_record(id);
        if (!record || overlay_record_may_match(*record, query, options.ignore_case))
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::vector<Candidate> entries;
    entries.reserve(ids.size() + changes.added.size());
    for (size_t k = 0; k < changes.added.size(); ++k) {
        if (!changes.added[k].starts_with(scope.prefix))
            continue;
        const uint32_t position = uint32_t(code_index_find_path(index, changes.added[k]));
        const OverlayFileRecord* record = run.added_record(uint32_t(k));
        if (!record || overlay_record_may_match(*record, query, options.ignore_case))
            entries.push_back({position, true, uint32_t(k)});
        else
            run.excluded.push_back({position, uint32_t(k)});
    }
    for (const uint32_t id : ids)
        entries.push_back({id, false, id});
    // At one position an added path orders before the indexed file there.
    std::stable_sort(entries.begin(), entries.end(), [](const Candidate& a, const Candidate& b) {
        return a.position != b.position ? a.position < b.position : a.added && !b.added;
    });
    std::stable_sort(run.excluded.begin(), run.excluded.end(), [](const ExcludedAdded& a, const ExcludedAdded& b) {
        return a.position != b.position ? a.position < b.position : a.k < b.k;
    });

    // The files to open, in order; the others are counted where they stand.
    struct Step {
        const Candidate* entry;
        bool opens;
    };
    std::vector<Step> steps;
    std::vector<FileToOpen> to_open;
    steps.reserve(entries.size());
    for (const Candidate& entry : entries) {
        std::string_view path;
        uint8_t language = 0;
        if (entry.added) {
            path = changes.added[entry.id_or_k];
            language = uint8_t(text::code_language_from_path(path));
        } else {
            path = index.path_of(entry.id_or_k);
            language = index.files[entry.id_or_k].language;
            if (language > LANGUAGE_LAST_KNOWN)
                language = 0;
        }
        const bool opens = !(code_only && outside_code(path, language)) && run.passes_glob(path);
        steps.push_back({&entry, opens});
        if (opens)
            to_open.push_back({path, path.substr(scope.prefix.size())});
    }
    FilesOpened opened_files =
        open_files(*matcher, pattern, options.ignore_case, scope.root, to_open, options.match_cap);
    // The code-only search feeds a list of uses, which names no skipped file.
    const std::vector<TooLargeFile> too_large = code_only ? std::vector<TooLargeFile>() : run.too_large_files();

    // The merge in file order gives the one thread's answer: the same hits, counts and end.
    size_t all_hits = 0;
    for (const OpenChunk& chunk : opened_files.chunks)
        all_hits += chunk.hits.size();
    run.search.matches.reserve(size_t(std::min<uint64_t>(all_hits, options.match_cap)));
    size_t next_open = 0;
    for (const Step& step : steps) {
        const Candidate& entry = *step.entry;
        run.count_unopened(entry.position, !entry.added);
        if (!entry.added)
            run.cursor = entry.id_or_k + 1;
        if (!step.opens)
            continue;
        const size_t j = next_open++;
        OpenChunk& from = opened_files.chunks[j / opened_files.chunk_size];
        // A chunk stops short only past the end of the answer; were it ever otherwise, the
        // answer says more may follow rather than that it is whole.
        const bool unread = j % opened_files.chunk_size >= from.files.size();
        const FileOpened opened = unread ? FileOpened{} : from.files[j % opened_files.chunk_size];
        if (!unread && !opened.text)
            continue;
        if (!unread)
            ++run.search.files_looked;
        const uint64_t cap = options.match_cap;
        const uint64_t fits = cap - std::min<uint64_t>(cap, run.search.matches.size());
        const size_t taken = size_t(std::min<uint64_t>(fits, opened.hits));
        const auto first = from.hits.begin() + long(opened.first_hit);
        run.search.matches.insert(run.search.matches.end(), std::make_move_iterator(first),
                                  std::make_move_iterator(first + long(taken)));
        if (unread || taken < opened.hits || opened.limit_reached) {
            run.name_too_large(too_large, &entry);
            run.search.stopped = true;
            answer.kind = IndexGrepAnswer::Kind::Found;
            answer.search = std::move(run.search);
            return answer;
        }
    }
    run.count_unopened(end, true);
    run.name_too_large(too_large, nullptr);
    answer.kind = IndexGrepAnswer::Kind::Found;
    answer.search = std::move(run.search);
    return answer;
}

namespace {

Result<IndexGrepAnswer> service_grep(const std::shared_ptr<CodeIndexService>& service, std::string_view relative_dir,
                                     std::string_view pattern, const SearchOptions& options)
{
    // Loads the index when needed and brings the changes since its build up to date.
    const std::shared_ptr<const CodeIndexView> view = code_index_service_request(service);
    if (!view || !view->index)
        return std::unexpected(Error::invalid("the code index is not loaded"));
    static const IndexOverlay NO_CHANGES;
    const std::optional<IndexScope> scope =
        index_scope_for_path(*view->index, view->changes ? *view->changes : NO_CHANGES, relative_dir);
    if (!scope)
        return std::unexpected(Error::invalid("nothing of the code index lies below the directory"));
    return indexed_grep(*view, GrepScope{service->project_root, scope->prefix, scope->first, scope->end}, pattern,
                        options, false);
}

} // namespace

void code_index_grep_install()
{
    index_grep_install(service_grep);
}

} // namespace quarnel::tools
