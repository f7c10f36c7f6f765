/*
 * Maps a directory to a run of file numbers in the index and lists the files in it. Because the
 * index keeps its paths in order, a directory is one unbroken range, which the listing merges with
 * the added files of the overlay and thins by the removed ones. The scope must come from the same
 * index and overlay that the listing is given.
 */
#include "tools/index/scope.h"

#include "tools/index/lookup.h"

#include <algorithm>

namespace quarnel::tools {

std::optional<IndexScope> index_scope_for_path(const OpenedCodeIndex& index, const IndexOverlay& changes,
                                               std::string_view relative)
{
    const uint32_t count = uint32_t(index.file_count());
    if (relative.empty() || !relative.ends_with('/'))
        return IndexScope{std::string(relative), 0, count};
    const uint32_t start = uint32_t(code_index_find_path(index, relative.substr(0, relative.size() - 1)));
    // The paths below the directory stand together from `start` on, in component order; the
    // halving finds the last of them.
    if (start < count && index.path_of(start).starts_with(relative)) {
        // The path at `low` matches, and `high` is past the last match. With matches 4 to 6 of 10
        // files, the probes 7, 5 and 6 end at low 6, giving the range [4, 7).
        uint32_t low = start;
        uint32_t high = count;
        while (high - low > 1) {
            const uint32_t probe = low + (high - low) / 2;
            if (index.path_of(probe).starts_with(relative))
                low = probe;
            else
                high = probe;
        }
        return IndexScope{std::string(relative), start, low + 1};
    }
    // A directory known just from added files gets an empty range, so the listing takes its paths
    // from the overlay alone.
    if (std::any_of(changes.added.begin(), changes.added.end(),
                    [&](const std::string& path) { return path.starts_with(relative); }))
        return IndexScope{std::string(relative), start, start};
    return std::nullopt;
}

FindSearch index_list_files(const OpenedCodeIndex& index, const IndexOverlay& changes, const IndexScope& scope,
                            std::optional<std::string_view> glob, uint64_t limit)
{
    FindSearch search;
    size_t next_added = 0;
    auto pending_added = [&]() -> const std::string* {
        while (next_added < changes.added.size() && !changes.added[next_added].starts_with(scope.prefix))
            ++next_added;
        return next_added < changes.added.size() ? &changes.added[next_added] : nullptr;
    };
    // Lists one path; false once a passing file was found beyond the limit.
    auto list = [&](std::string_view path) {
        // The glob and the result both see the path relative to the scope, so the prefix is cut
        // before matching.
        const std::string_view below = path.substr(scope.prefix.size());
        ++search.files_looked;
        if (glob && !search_glob_matches(*glob, below))
            return true;
        // Tested after the glob, so `stopped` is set by a file that would have been listed. A
        // limit of 0 stops at the first such file.
        if (search.paths.size() >= limit) {
            search.stopped = true;
            return false;
        }
        search.paths.emplace_back(below);
        return true;
    };
    uint32_t i = scope.first;
    const std::string* added = pending_added();
    uint32_t added_at = added ? uint32_t(code_index_find_path(index, *added)) : 0;
    for (;;) {
        // An added path goes before the index file at its insertion place: with added_at 5 and i 5
        // it is listed first. Once the range is used up, the remaining added paths follow.
        if (added && (i >= scope.end || added_at <= i)) {
            if (!list(*added))
                break;
            ++next_added;
            added = pending_added();
            if (added)
                added_at = uint32_t(code_index_find_path(index, *added));
        } else if (i < scope.end) {
            const uint32_t id = i++;
            // The search needs `removed` in ascending order.
            if (std::binary_search(changes.removed.begin(), changes.removed.end(), id))
                continue;
            if (!list(index.path_of(id)))
                break;
        } else {
            break;
        }
    }
    return search;
}

} // namespace quarnel::tools
