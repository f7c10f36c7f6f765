/*
 * Records how a fact's source files look when it is written, and later decides whether they still
 * bear it out. The stamp functions and memory_anchors_build do the recording. memory_anchors_check
 * first looks for missing files, then compares stamps, and reads contents only where a stamp
 * differs. A file with a new stamp can still count as unchanged when its hashed line ranges and
 * symbols are found again. Texts go through a MemoryFileCache, so one file is read once per cache
 * even when several facts name it.
 */
#include "agent/memory/anchors/anchor_check.h"

#include "agent/memory/anchors/source_refs.h"
#include "agent/memory/project_identity.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/fs/text_file.h"
#include "state/hash/fnv.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Keeps the low 53 bits, so a hash is at most 2^53 - 1 and a double holds it exactly. Recorded
// hashes were cut with the same mask, so changing it makes them stop matching.
constexpr uint64_t HASH_53_MASK = (uint64_t(1) << 53) - 1;
// How many lines up or down from its recorded start a range may have moved and still be recognised
// by its hash.
constexpr uint64_t MOVED_BLOCK_REACH = 500;
// Ranges at least this long may have edited content and still pass, under the conditions in the
// last line of anchor_range_fine.
constexpr uint64_t LONG_RANGE_LINES = 16;
// In files with fewer lines than this an edited range is not excused, and a changed file without
// an anchor counts as Changed at once.
constexpr size_t LONG_FILE_LINES = 300;

// The form in which anchor paths are stored and looked up: normalized, with forward slashes only.
// Build and check must both use it, since anchors are matched by comparing this text byte for
// byte.
std::string anchor_path_text(const fs::path& path)
{
    std::string text = path_normalize_lexical(path).generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// True only when the system reports that nothing is there. Other errors, such as a denied access,
// count as present, and so does a link whose target is missing, because links are not followed.
bool anchor_is_missing(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    return !facts && facts.error().kind() == ErrorKind::NotFound;
}

bool anchor_is_directory(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    return facts && facts->type == platform::EntryType::Directory;
}

// A source path whose absence is telling when the fact recorded no stamp: a file name with an
// extension that is not only digits, or a path under an existing top directory.
bool anchor_checkable(std::string_view path, const fs::path& root)
{
    const fs::path normal = path_normalize_lexical(fs::path(path));
    const auto components = std::distance(normal.begin(), normal.end());
    if (components == 1) {
        const std::string name = normal.filename().string();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
            return false;
        // For example `notes.md` passes, while `1.2` fails because its extension is all digits and
        // may be no file name at all.
        return std::any_of(name.begin() + long(dot) + 1, name.end(), [](char c) { return c < '0' || c > '9'; });
    }
    return components > 1 && anchor_is_directory(root / *normal.begin());
}

// Tries the recorded position first, then the same number of lines at other starts nearby, and
// last a lenient rule for long ranges. The caller must have found the anchor's symbols in the file
// already, because the lenient rule relies on that.
bool anchor_range_fine(const std::vector<std::string_view>& lines, const MemoryAnchorRange& range, bool has_symbols)
{
    if (memory_line_range_hash(lines, range.first, range.last) == range.hash)
        return true;
    const uint64_t count = lines.size();
    const uint64_t span = range.last - range.first + 1;
    if (range.first == 0 || range.last < range.first)
        return false;
    // With a range 700-709 in a file of 1000 lines, span is 10 and the starts tried run from 200
    // to 991, the last start at which ten lines still fit. If the span is longer than the file,
    // `to` is 0 and the loop does not run; the test also keeps the unsigned subtraction from
    // wrapping.
    const uint64_t from = range.first > MOVED_BLOCK_REACH ? range.first - MOVED_BLOCK_REACH : 1;
    const uint64_t to = count + 1 >= span ? std::min(range.first + MOVED_BLOCK_REACH, count - span + 1) : 0;
    for (uint64_t start = std::max<uint64_t>(from, 1); start <= to; ++start)
        if (start != range.first && memory_line_range_hash(lines, start, start + span - 1) == range.hash)
            return true;
    // The content was edited or moved out of reach. That is accepted only for a long range in a
    // long file that still reaches the recorded start, and only if the anchor has symbols, which
    // then stand as the remaining evidence.
    return span >= LONG_RANGE_LINES && range.first <= count && has_symbols && count >= LONG_FILE_LINES;
}

} // namespace

// Looks up by normalized path, so two spellings of one path share an entry. Failed reads are
// stored too and are not retried. The returned reference stays valid while more files are added,
// since a std::map does not move its elements; memory_anchors_check holds two such references at
// once.
const std::optional<std::string>& memory_file_text_cached(MemoryFileCache& cache, const fs::path& path)
{
    const fs::path key = path_normalize_lexical(path);
    if (const auto found = cache.texts.find(key); found != cache.texts.end())
        return found->second;
    std::optional<std::string> text = state::regular_file_read_no_follow(path, MEMORY_SOURCE_FILE_MAX);
    if (text && !text::utf8_is_valid(*text))
        text.reset();
    return cache.texts.emplace(key, std::move(text)).first->second;
}

std::optional<MemoryFileStamp> memory_file_stamp(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    if (!facts || facts->type != platform::EntryType::File)
        return std::nullopt;
    // Whole milliseconds, rounded down, so 1,999,999 ns becomes 1. Times before the epoch become 0
    // because the field is unsigned.
    const uint64_t ms = facts->modified_ns < 0 ? 0 : uint64_t(facts->modified_ns / 1'000'000);
    return MemoryFileStamp{facts->size, ms};
}

std::optional<MemoryFileStamp> memory_source_stamp(std::string_view source, const fs::path& root)
{
    // If the first file disappears, the stamp of a later one is returned instead. It then normally
    // differs from the recorded stamp, which makes the check look closer.
    for (const std::string_view path : memory_source_paths(source))
        if (std::optional<MemoryFileStamp> stamp = memory_file_stamp(root / path))
            return stamp;
    return std::nullopt;
}

std::vector<MemoryStampEntry> memory_source_stamps(std::string_view source, const fs::path& root)
{
    std::vector<MemoryStampEntry> entries;
    for (const std::string_view path : memory_source_paths(source))
        if (const std::optional<MemoryFileStamp> stamp = memory_file_stamp(root / path))
            entries.push_back({std::string(path), stamp->size, stamp->modified_ms});
    // A single file is covered by the one stamp of memory_source_stamp, which the check uses when
    // this list is empty.
    if (entries.size() < 2)
        entries.clear();
    return entries;
}

std::optional<uint64_t> memory_line_range_hash(const std::vector<std::string_view>& lines, uint64_t first,
                                               uint64_t last)
{
    if (first == 0 || first > lines.size() || first > last)
        return std::nullopt;
    last = std::min<uint64_t>(last, lines.size());
    uint64_t hash = state::FNV1A_64_OFFSET_BASIS;
    for (uint64_t line = first; line <= last; ++line) {
        // Trimming makes the hash ignore changes of indentation and line endings. The line feed
        // added after each line keeps the boundaries in the hash, so `ab`, `c` and `a`, `bc` feed
        // it different bytes.
        hash = state::fnv1a_64_extend(hash, text::trim_unicode_white_space(lines[line - 1]));
        hash = state::fnv1a_64_extend(hash, "\n");
    }
    return hash & HASH_53_MASK;
}

// Looks at each occurrence and takes the first with no ASCII letter, digit or underscore on either
// side. For `foo` in `foobar foo` offset 0 is rejected and 7 returned. Bytes outside ASCII count
// as word boundaries.
std::optional<size_t> memory_find_whole_word(std::string_view text, std::string_view symbol)
{
    if (symbol.empty())
        return std::nullopt;
    const auto word_byte = [](char c) {
        return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    for (size_t at = text.find(symbol); at != std::string_view::npos; at = text.find(symbol, at + 1)) {
        const bool before_ok = at == 0 || !word_byte(text[at - 1]);
        const size_t after = at + symbol.size();
        const bool after_ok = after >= text.size() || !word_byte(text[after]);
        if (before_ok && after_ok)
            return at;
    }
    return std::nullopt;
}

// Collects the files, those with line ranges first, and anchors each one that can be read. A
// symbol is recorded for each file that contains it, so one name may appear in several anchors.
std::vector<MemoryAnchor> memory_anchors_build(std::string_view source, std::string_view text, const fs::path& root)
{
    const std::vector<SourceRangeRef> ranges = memory_source_ranges(source);
    const std::vector<std::string> symbols = memory_source_symbols(source, text);
    std::vector<fs::path> files;
    const auto add = [&](std::string_view path) {
        const fs::path normal = path_normalize_lexical(fs::path(path));
        if (std::find(files.begin(), files.end(), normal) == files.end())
            files.push_back(normal);
    };
    for (const SourceRangeRef& ref : ranges)
        add(ref.path);
    for (const std::string_view path : memory_source_paths(source))
        add(path);
    MemoryFileCache cache;
    std::vector<MemoryAnchor> anchors;
    for (const fs::path& file : files) {
        if (path_is_scratch(file.generic_string()))
            continue;
        const std::optional<std::string>& body = memory_file_text_cached(cache, root / file);
        if (!body)
            continue;
        const std::vector<std::string_view> lines = text::split_at(*body, '\n');
        MemoryAnchor anchor;
        anchor.path = anchor_path_text(file);
        for (const SourceRangeRef& ref : ranges) {
            if (path_normalize_lexical(fs::path(ref.path)) != file)
                continue;
            // The limit counts the ranges listed, not those stored: one that starts past the end
            // of the file has no hash but still uses up a place.
            for (size_t i = 0; i < ref.ranges.size() && i < MEMORY_ANCHOR_MAX; ++i)
                if (const std::optional<uint64_t> hash = memory_line_range_hash(lines, ref.ranges[i].first, ref.ranges[i].second))
                    anchor.ranges.push_back({ref.ranges[i].first, ref.ranges[i].second, *hash});
            // memory_source_ranges merges references to the same path, so no later entry can match
            // this file.
            break;
        }
        for (const std::string& symbol : symbols) {
            if (anchor.symbols.size() == MEMORY_ANCHOR_MAX)
                break;
            if (memory_find_whole_word(*body, symbol))
                anchor.symbols.push_back(symbol);
        }
        // A file with nothing to hold on to gets no anchor. If other files have one, a later stamp
        // change of this file counts as Changed.
        if (!anchor.ranges.empty() || !anchor.symbols.empty())
            anchors.push_back(std::move(anchor));
    }
    return anchors;
}

// Works from cheap to costly: missing files, then stamps, then contents. The first changed file
// that fails its content check decides the result, and Unchanged is returned only when all of them
// pass.
MemorySourceState memory_anchors_check(const MemoryFact& fact, const fs::path& root, MemoryFileCache& cache)
{
    if (fact.scope == MemoryScope::Global)
        return MemorySourceState::Unchanged;
    const std::vector<std::string_view> source_paths = memory_source_paths(fact.source);

    // Gone: every file that can tell is missing.
    {
        // Stamped entries are counted when the fact has them. Otherwise the source paths are, and
        // without any recorded stamp only those that anchor_checkable accepts, since other words
        // may never have been files. One file still present is enough to avoid Gone.
        size_t counted = 0, missing = 0;
        if (!fact.ms.empty()) {
            for (const MemoryStampEntry& entry : fact.ms)
                if (!path_is_scratch(entry.path)) {
                    ++counted;
                    missing += anchor_is_missing(root / entry.path);
                }
        } else {
            for (const std::string_view path : source_paths)
                if (!path_is_scratch(path) && (fact.file_stamp || anchor_checkable(path, root))) {
                    ++counted;
                    missing += anchor_is_missing(root / path);
                }
        }
        if (counted > 0 && missing == counted)
            return MemorySourceState::Gone;
    }

    std::vector<fs::path> changed;
    if (!fact.ms.empty()) {
        for (const MemoryStampEntry& entry : fact.ms) {
            if (path_is_scratch(entry.path))
                continue;
            const std::optional<MemoryFileStamp> now = memory_file_stamp(root / entry.path);
            if (!now || now->size != entry.size || now->modified_ms != entry.modified_ms)
                changed.push_back(path_normalize_lexical(fs::path(entry.path)));
        }
    } else {
        // Without a recorded stamp there is nothing to compare with, so the fact is left as
        // Unchanged.
        if (!fact.file_stamp || memory_source_stamp(fact.source, root) == fact.file_stamp)
            return MemorySourceState::Unchanged;
        // The single stamp does not say which file it came from, so only the first path named is
        // examined.
        for (const std::string_view path : source_paths)
            if (!path_is_scratch(path)) {
                changed.push_back(path_normalize_lexical(fs::path(path)));
                break;
            }
    }

    for (const fs::path& file : changed) {
        const std::optional<std::string>& body = memory_file_text_cached(cache, root / file);
        if (!body)
            return MemorySourceState::Changed;
        const std::vector<std::string_view> lines = text::split_at(*body, '\n');
        const std::string path_text = anchor_path_text(file);
        const auto anchor = std::find_if(fact.an.begin(), fact.an.end(),
                                         [&](const MemoryAnchor& a) { return a.path == path_text; });
        if (anchor != fact.an.end()) {
            if (anchor->ranges.empty() && anchor->symbols.empty())
                return MemorySourceState::Changed;
            // Every recorded symbol must still occur, whereas a file without an anchor needs just
            // one of its candidates.
            for (const std::string& symbol : anchor->symbols)
                if (!memory_find_whole_word(*body, symbol))
                    return MemorySourceState::Changed;
            for (const MemoryAnchorRange& range : anchor->ranges)
                if (!anchor_range_fine(lines, range, !anchor->symbols.empty()))
                    return MemorySourceState::Changed;
            continue;
        }
        // Candidates are derived afresh only for a fact with no anchors at all. If it has anchors
        // but none for this file, the list stays empty and the next test returns Changed.
        const std::vector<std::string> candidates =
            fact.an.empty() ? memory_source_symbols(fact.source, fact.text) : std::vector<std::string>{};
        if (lines.size() < LONG_FILE_LINES || candidates.empty())
            return MemorySourceState::Changed;
        // A cited range that now starts past the end of the file shows that the file has shrunk
        // below what the fact refers to.
        for (const SourceRangeRef& ref : memory_source_ranges(fact.source))
            if (path_normalize_lexical(fs::path(ref.path)) == file)
                for (const auto& [first, last] : ref.ranges)
                    if (first > lines.size())
                        return MemorySourceState::Changed;
        bool fine = std::any_of(candidates.begin(), candidates.end(),
                                [&](const std::string& c) { return memory_find_whole_word(*body, c).has_value(); });
        // The symbol may live in another file the source names, so those are searched too before
        // giving up. Unreadable ones are skipped and do not count against the fact.
        for (size_t i = 0; !fine && i < source_paths.size(); ++i) {
            const fs::path other = path_normalize_lexical(fs::path(source_paths[i]));
            if (path_is_scratch(source_paths[i]) || other == file)
                continue;
            const std::optional<std::string>& other_body = memory_file_text_cached(cache, root / other);
            if (!other_body)
                continue;
            fine = std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) {
                return memory_find_whole_word(*other_body, c).has_value();
            });
        }
        if (!fine)
            return MemorySourceState::Changed;
    }
    return MemorySourceState::Unchanged;
}

} // namespace quarnel::agent
