/*
 * Keeps what files held before each step changed them and rebuilds those contents later.
 * checkpoint_take runs before a change and checkpoint_mark_written after it, with the same
 * current_step, or the hash finds no entry. Per path the newest content stays full while older
 * ones shrink to differences against their next newer entry, so rebuilding walks from newest to
 * oldest. The functions that take the store hold its lock for their whole run;
 * checkpoint_content_of takes none, so its entries must not change meanwhile.
 */
#include "tools/files/checkpoints.h"

#include "platform/file_read.h"
#include "text/utf8.h"
#include "tools/fsutil/open_checked.h"

#include <algorithm>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr size_t READ_BLOCK = 65536;

// The file's bytes before a change: Absent when missing, NotKept when too large or unreadable.
CheckpointContent read_before_change(const fs::path& path)
{
    auto type = platform::followed_entry_type(path);
    // Only a missing file may count as Absent, since that records that there was nothing before
    // the change; other failures mean the content is unknown.
    if (!type)
        return type.error().kind() == ErrorKind::NotFound ? CheckpointContent(CheckpointAbsent{})
                                                          : CheckpointContent(CheckpointNotKept{});
    auto file = file_open_regular(path);
    if (!file)
        return CheckpointNotKept{};
    auto size = platform::open_file_size(*file);
    if (!size || *size > CHECKPOINT_FILE_LIMIT)
        return CheckpointNotKept{};
    std::string bytes;
    bytes.reserve(size_t(*size));
    char block[READ_BLOCK];
    // Reads until the end instead of trusting the size, which may have changed since it was asked.
    for (;;) {
        auto got = platform::read_some(file->get(), block);
        if (!got)
            return CheckpointNotKept{};
        if (*got == 0)
            break;
        bytes.append(block, *got);
        // The file grew past the limit while it was read.
        if (bytes.size() > CHECKPOINT_FILE_LIMIT)
            return CheckpointNotKept{};
    }
    return CheckpointFull{std::move(bytes)};
}

// Must agree with what is added to stored_bytes: a delta costs only its middle.
uint64_t held_bytes(const CheckpointContent& content)
{
    if (auto* full = std::get_if<CheckpointFull>(&content))
        return full->bytes.size();
    if (auto* delta = std::get_if<CheckpointDelta>(&content))
        return delta->middle.size();
    return 0;
}

// Keeps the older full content as its difference against the newer one when that halves it.
void compress_older(CheckpointStore& store, CheckpointEntry& older, const std::string& newer)
{
    auto* full = std::get_if<CheckpointFull>(&older.content);
    if (!full)
        return;
    const std::string& old_bytes = full->bytes;
    const size_t shorter = std::min(old_bytes.size(), newer.size());
    size_t prefix = 0;
    while (prefix < shorter && old_bytes[prefix] == newer[prefix])
        ++prefix;
    size_t suffix = 0;
    // Bounded by what the prefix left over, so the two never overlap. For "aa" against "aaa" the
    // prefix is 2; a free suffix of 2 would make the middle size wrap below zero.
    while (suffix < shorter - prefix &&
           old_bytes[old_bytes.size() - 1 - suffix] == newer[newer.size() - 1 - suffix])
        ++suffix;
    const size_t middle_size = old_bytes.size() - prefix - suffix;
    // Of 10 old bytes, a middle of 5 is stored as a delta and one of 6 stays full.
    if (2 * middle_size > old_bytes.size())
        return;
    const uint64_t old_size = old_bytes.size();
    // Copies the middle before the assignment below destroys the bytes that old_bytes refers to;
    // old_size is saved for the same reason.
    CheckpointDelta delta{prefix, suffix, old_bytes.substr(prefix, middle_size)};
    older.content = std::move(delta);
    store.stored_bytes = store.stored_bytes - old_size + middle_size;
}

// Goes from the oldest entry on, so when a content is dropped, the older deltas that depend on it
// are already gone. Entries are emptied, not erased, and keep their step and hash.
void evict(CheckpointStore& store)
{
    for (auto& entry : store.entries) {
        if (store.stored_bytes <= CHECKPOINT_TOTAL_LIMIT)
            return;
        // An Absent entry holds nothing: keeping it lets a rewind remove a file the model made.
        if (!std::holds_alternative<CheckpointFull>(entry.content) && !std::holds_alternative<CheckpointDelta>(entry.content))
            continue;
        store.stored_bytes -= std::min(store.stored_bytes, held_bytes(entry.content));
        entry.content = CheckpointNotKept{};
    }
}

} // namespace

void checkpoint_take(CheckpointStore& store, const fs::path& path)
{
    const fs::path key = path.lexically_normal();
    std::lock_guard guard(store.lock);
    // The first call in a step wins; a later one would record the step's own changes as the
    // earlier content.
    for (const auto& entry : store.entries)
        if (entry.step == store.current_step && entry.path == key)
            return;
    CheckpointContent content = read_before_change(key);
    if (auto* full = std::get_if<CheckpointFull>(&content)) {
        store.stored_bytes += full->bytes.size();
        // Runs before the new entry is added, so the first hit is the previous one. The search
        // ends there whatever it holds, because a delta must refer to the directly next entry of
        // its path.
        for (auto it = store.entries.rbegin(); it != store.entries.rend(); ++it) {
            if (it->path == key) {
                compress_older(store, *it, full->bytes);
                break;
            }
        }
    }
    store.entries.push_back(CheckpointEntry{std::nullopt, key, std::move(content), store.current_step});
    evict(store);
}

// Another write in the same step replaces the hash; without an entry nothing happens.
void checkpoint_mark_written(CheckpointStore& store, const fs::path& path, uint64_t after_hash)
{
    const fs::path key = path.lexically_normal();
    std::lock_guard guard(store.lock);
    for (auto it = store.entries.rbegin(); it != store.entries.rend(); ++it) {
        if (it->step == store.current_step && it->path == key) {
            it->after_hash = after_hash;
            return;
        }
    }
}

uint64_t checkpoint_files_changed_since(CheckpointStore& store, uint64_t step)
{
    std::lock_guard guard(store.lock);
    std::vector<fs::path> paths;
    for (const auto& entry : store.entries)
        if (entry.step >= step && entry.after_hash && std::find(paths.begin(), paths.end(), entry.path) == paths.end())
            paths.push_back(entry.path);
    return paths.size();
}

CheckpointContent checkpoint_content_of(std::span<const CheckpointEntry> entries, std::span<const size_t> of_path)
{
    CheckpointContent result = CheckpointNotKept{};
    // After each turn `result` is the content at that entry, which the next older delta builds on.
    // If it is not full, that delta becomes NotKept, yet a still older full or absent entry
    // restores a known result. An empty `of_path` gives NotKept.
    for (auto at = of_path.rbegin(); at != of_path.rend(); ++at) {
        const CheckpointEntry& entry = entries[*at];
        if (std::holds_alternative<CheckpointAbsent>(entry.content)) {
            result = CheckpointAbsent{};
        } else if (auto* full = std::get_if<CheckpointFull>(&entry.content)) {
            result = *full;
        } else if (auto* delta = std::get_if<CheckpointDelta>(&entry.content)) {
            auto* newer = std::get_if<CheckpointFull>(&result);
            std::optional<std::string> rebuilt;
            if (newer)
                rebuilt = delta_apply(newer->bytes, delta->prefix, delta->suffix, delta->middle);
            result = rebuilt ? CheckpointContent(CheckpointFull{std::move(*rebuilt)}) : CheckpointContent(CheckpointNotKept{});
        } else {
            result = CheckpointNotKept{};
        }
    }
    return result;
}

std::optional<std::string> delta_apply(std::string_view newer, uint64_t prefix, uint64_t suffix, std::string_view middle)
{
    // A newer text too short for both parts cannot be the delta's base. With prefix 1, suffix 1
    // and middle "b", "axxc" gives "abc".
    if (newer.size() < prefix + suffix)
        return std::nullopt;
    std::string out;
    out.reserve(size_t(prefix + middle.size() + suffix));
    out.append(newer.substr(0, size_t(prefix)));
    out.append(middle);
    out.append(newer.substr(newer.size() - size_t(suffix)));
    return out;
}

std::string paths_joined(std::span<const fs::path> paths)
{
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            out += ", ";
        text::utf8_append_lossy(out, paths[i].native());
    }
    return out;
}

} // namespace quarnel::tools
