/*
 * Keeps fingerprints of files under their lexically normalised paths, with the set's lock held
 * around each access to the entries. Recording, forgetting and looking up never touch the disk;
 * only the refresh after outside rewrites resolves links and reads files again.
 */
#include "tools/files/read_set.h"

#include "state/hash/xxh64.h"
#include "tools/fsutil/open_checked.h"

#include <set>
#include <system_error>

namespace quarnel::tools {

std::filesystem::path resolve_tool_path(const std::filesystem::path& working_dir, std::string_view path_text)
{
    std::filesystem::path given{std::string(path_text)};
    if (given.is_absolute())
        return given;
    return working_dir / given;
}

void readset_record(ReadSet& set, const std::filesystem::path& path, uint64_t raw_hash, bool has_ws_hash,
                    uint64_t ws_hash)
{
    std::lock_guard guard(set.lock);
    // An absent whitespace hash is stored as 0, so that entries without one compare equal whatever
    // the caller passed. An earlier entry for the path is replaced.
    set.entries[path.lexically_normal()] = ReadEntry{raw_hash, has_ws_hash, has_ws_hash ? ws_hash : 0};
}

void readset_forget(ReadSet& set, const std::filesystem::path& path)
{
    std::lock_guard guard(set.lock);
    set.entries.erase(path.lexically_normal());
}

std::optional<ReadEntry> readset_lookup(ReadSet& set, const std::filesystem::path& path)
{
    std::lock_guard guard(set.lock);
    auto found = set.entries.find(path.lexically_normal());
    if (found == set.entries.end())
        return std::nullopt;
    return found->second;
}

namespace {

std::filesystem::path real_location(const std::filesystem::path& path)
{
    std::error_code error;
    // weakly_canonical also accepts a path whose last parts do not exist, so a removed file can
    // still be matched.
    std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
    return error ? path.lexically_normal() : real;
}

} // namespace

void readset_rewritten(ReadSet& set, std::span<const std::filesystem::path> paths)
{
    if (paths.empty())
        return;
    std::set<std::filesystem::path> rewritten;
    // Resolved before the lock is taken, which keeps this disk work out of the locked part.
    for (const std::filesystem::path& path : paths)
        rewritten.insert(real_location(path));
    std::lock_guard guard(set.lock);
    for (auto it = set.entries.begin(); it != set.entries.end();) {
        if (!rewritten.contains(real_location(it->first))) {
            ++it;
            continue;
        }
        FsResult<std::string> bytes = file_read_all(it->first);
        if (!bytes) {
            // A file that cannot be read for any reason is forgotten, not only one that is gone.
            it = set.entries.erase(it);
            continue;
        }
        it->second = ReadEntry{state::xxh64_of(*bytes), true, state::ws_fingerprint(*bytes)};
        ++it;
    }
}

} // namespace quarnel::tools
