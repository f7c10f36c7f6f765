#include "state/fs/atomic_write.h"

#include "platform/dir_lookup.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/thread_start.h"
#include "text/utf8.h"

#include <cerrno>
#include <charconv>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace quarnel::state {

namespace fs = std::filesystem;

std::atomic<uint32_t> TEMP_NAME_COUNTER{0};

namespace {

constexpr int CREATE_ATTEMPTS = 17;
constexpr unsigned NEW_FILE_MODE = 0600;
constexpr int64_t STALE_AFTER_NS = 86'400LL * 1'000'000'000;
// A directory this full is not ours to sweep to the end.
constexpr size_t SWEEP_ENTRY_LIMIT = 100'000;

std::string target_name_text(const fs::path& target)
{
    std::string name = target.filename().native();
    if (name.empty() || !text::utf8_is_valid(name))
        return "file";
    return name;
}

// One field of a temporary name: an optional "+", then at least one digit of the base, the
// value fitting 32 bits.
std::optional<uint32_t> parse_field(std::string_view text, int base)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The process field of a temporary file of `name`, when `entry` is one.
std::optional<uint32_t> temp_entry_pid(std::string_view entry, std::string_view name)
{
    if (entry.size() <= name.size() || !entry.starts_with(name) || entry[name.size()] != '.')
        return std::nullopt;
    std::string_view rest = entry.substr(name.size() + 1);
    if (rest.size() < 4 || !rest.ends_with(".tmp"))
        return std::nullopt;
    std::string_view middle = rest.substr(0, rest.size() - 4);
    size_t first = middle.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    size_t second = middle.find('.', first + 1);
    if (second == std::string_view::npos || middle.find('.', second + 1) != std::string_view::npos)
        return std::nullopt;
    auto pid = parse_field(middle.substr(0, first), 10);
    auto counter = parse_field(middle.substr(first + 1, second - first - 1), 10);
    auto time = parse_field(middle.substr(second + 1), 16);
    if (!pid || !counter || !time)
        return std::nullopt;
    return pid;
}

// A new temporary file of the target `name` in `dir`, created exclusively; its path in `temp`.
Result<platform::Fd> temp_file_create(const fs::path& dir, const std::string& name, unsigned mode, fs::path& temp)
{
    for (int attempt = 1;; ++attempt) {
        temp = dir / temp_file_name(name);
        auto created = platform::create_new_file(temp, mode);
        if (created)
            return created;
        // Never remove what sits at the name: it is not ours (it may be a planted link).
        if (created.error().kind() != ErrorKind::AlreadyExists || attempt == CREATE_ATTEMPTS)
            return std::unexpected(created.error());
    }
}

bool rename_worth_retrying(const Error& error)
{
    return error.os_code() == EACCES || error.os_code() == EPERM || error.os_code() == EBUSY ||
           error.os_code() == ETXTBSY;
}

} // namespace

std::string temp_file_name(std::string_view target_name)
{
    const uint32_t counter = TEMP_NAME_COUNTER.fetch_add(1, std::memory_order_relaxed);
    const int64_t now = platform::wall_clock_ns();
    const uint64_t sub_second = now < 0 ? 0 : uint64_t(now % 1'000'000'000);
    char hex[17];
    auto end = std::to_chars(hex, hex + sizeof hex, sub_second, 16).ptr;
    std::string name(target_name);
    name += '.';
    name += std::to_string(platform::process_id());
    name += '.';
    name += std::to_string(counter);
    name += '.';
    name.append(hex, end);
    name += ".tmp";
    return name;
}

std::optional<fs::path> resolve_symlink_target(const fs::path& path)
{
    auto link = platform::read_symlink(path);
    if (!link)
        return std::nullopt;
    fs::path joined = *link;
    if (joined.is_relative()) {
        fs::path dir = path.parent_path();
        joined = (dir.empty() ? fs::path(".") : dir) / joined;
    }
    if (auto canonical = platform::canonical_path(joined))
        return *canonical;
    return joined;
}

Result<void> fs_rename_retrying(const fs::path& from, const fs::path& to)
{
    int sleep_ms = 1;
    for (;;) {
        auto renamed = platform::rename_replace(from, to);
        if (renamed || !rename_worth_retrying(renamed.error()) || sleep_ms > 16)
            return renamed;
        std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
        sleep_ms *= 2;
    }
}

namespace {

// The target name of a temporary file name "{name}.{pid}.{counter}.{nanos:x}.tmp": what lies
// before its last four dot-separated parts; none for any other name.
std::optional<std::string_view> temp_entry_target(std::string_view entry)
{
    if (!entry.ends_with(".tmp"))
        return std::nullopt;
    size_t end = entry.size() - 4;
    for (int field = 0; field < 3; ++field) {
        const size_t dot = entry.rfind('.', end == 0 ? 0 : end - 1);
        if (dot == std::string_view::npos || dot == 0)
            return std::nullopt;
        end = dot;
    }
    return entry.substr(0, end);
}

// Removes the dead writers' temporary files in `dir` for which `pid_of` gives a process field.
template <class PidOf>
void sweep_stale_temps(const fs::path& dir, const PidOf& pid_of)
{
    const int64_t now = platform::wall_clock_ns();
    // Names first, from the listing alone: a directory of many files is looked at once per write,
    // and only the few temporary files of this name need their times.
    std::vector<std::pair<std::string, uint32_t>> candidates;
    size_t seen = 0;
    (void)platform::list_directory_types(dir, [&](std::string_view entry, platform::EntryType type) {
        if (++seen > SWEEP_ENTRY_LIMIT || type == platform::EntryType::Directory ||
            type == platform::EntryType::Symlink || !text::utf8_is_valid(entry))
            return;
        if (std::optional<uint32_t> pid = pid_of(entry))
            candidates.emplace_back(std::string(entry), *pid);
    });
    for (const auto& [entry, pid] : candidates) {
        const Result<platform::PathFacts> facts = platform::path_facts(dir / entry, platform::FollowLinks::No);
        if (!facts || facts->type == platform::EntryType::Directory || facts->type == platform::EntryType::Symlink)
            continue;
        // A writer killed before its rename leaves the whole new content behind (for
        // auth.json, every key): once that writer is gone nothing will rename it.
        if (pid == 0 || (facts->modified_ns <= now && now - facts->modified_ns > STALE_AFTER_NS) ||
            platform::process_is_gone(pid))
            (void)platform::remove_file(dir / entry);
    }
}

} // namespace

void sweep_stale_temp_files(const fs::path& dir, std::string_view name)
{
    sweep_stale_temps(dir, [&](std::string_view entry) { return temp_entry_pid(entry, name); });
}

void sweep_temp_files_of(const fs::path& path)
{
    const fs::path target = resolve_symlink_target(path).value_or(path);
    fs::path dir = target.parent_path();
    sweep_stale_temp_files(dir.empty() ? fs::path(".") : dir, target_name_text(target));
}

namespace {

// The one replace: `forced_mode` set gives the new file that mode, else it keeps the old file's.
Result<bool> replace_whole(const fs::path& path, std::string_view bytes,
                           const std::function<Result<bool>()>& still_current, std::optional<unsigned> forced_mode)
{
    const fs::path target = resolve_symlink_target(path).value_or(path);
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    const std::string name = target_name_text(target);
    const unsigned mode = forced_mode ? *forced_mode : platform::file_mode(target).value_or(NEW_FILE_MODE);

    fs::path temp;
    Result<platform::Fd> created = temp_file_create(dir, name, mode, temp);
    if (!created)
        return std::unexpected(created.error());
    platform::Fd file = std::move(*created);

    auto fail = [&](Error error) -> Result<bool> {
        (void)file.close();
        (void)platform::remove_file(temp);
        return std::unexpected(std::move(error));
    };
    if (auto written = platform::write_all(file.get(), bytes); !written)
        return fail(written.error());
    if (auto synced = platform::sync_file(file); !synced)
        return fail(synced.error());
    if (auto closed = file.close(); !closed)
        return fail(closed.error());
    auto current = still_current();
    if (!current)
        return fail(current.error());
    if (!*current) {
        (void)platform::remove_file(temp);
        return false;
    }
    if (auto renamed = fs_rename_retrying(temp, target); !renamed)
        return fail(renamed.error());
    // The rename is durable only once the directory entry is on the device.
    QUARNEL_TRY(platform::sync_directory(dir));
    sweep_stale_temp_files(dir, name);
    return true;
}

} // namespace

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes)
{
    QUARNEL_TRY(replace_whole(path, bytes, [] { return Result<bool>(true); }, std::nullopt));
    return {};
}

Result<void> write_file_atomic_owner_only(const fs::path& path, std::string_view bytes)
{
    QUARNEL_TRY(replace_whole(path, bytes, [] { return Result<bool>(true); }, NEW_FILE_MODE));
    return {};
}

Result<bool> write_file_atomic_checked(const fs::path& path, std::string_view bytes,
                                       const std::function<Result<bool>()>& still_current)
{
    return replace_whole(path, bytes, still_current, std::nullopt);
}

namespace {

// Flushing many small files one after another costs a device round trip each; a few at once
// let the file system's journal take them in fewer commits. (Making the files on these threads
// as well is slower: the creations contend for the directory.)
constexpr size_t FLUSH_THREADS_MAX = 8;
constexpr size_t FLUSH_THREAD_STACK = 256u << 10;

struct PendingWrite {
    fs::path target;
    fs::path dir;
    std::string name;
    fs::path temp;
    platform::Fd file;
    platform::Fd replaced; // the file the rename puts out of reach, held open (see below)
    std::optional<Error> error;
};

constexpr size_t RELEASE_THREAD_STACK = 64u << 10;

// Replacing a file frees the old one inside the rename, a journal transaction of its own that
// costs several times the rename (and the flushes of the batch make it wait): for a batch of
// small files, most of the time of the batch. Held open, the old files are freed at their last
// close instead, which a background thread does once every new file is durable in its place.
// When no thread can start, they are closed here.
void replaced_files_release(std::vector<platform::Fd> held)
{
    if (held.empty())
        return;
    (void)platform::thread_start_detached("quarnel-release", RELEASE_THREAD_STACK,
                                          [files = std::move(held)]() mutable { files.clear(); });
}

void pending_fail(PendingWrite& write, Error error)
{
    if (write.file.valid())
        (void)write.file.close();
    if (!write.temp.empty())
        (void)platform::remove_file(write.temp);
    write.temp.clear();
    write.error = std::move(error);
}

void flush_all(std::vector<PendingWrite>& writes)
{
    platform::run_spread(writes.size(), FLUSH_THREADS_MAX, FLUSH_THREAD_STACK, [&](size_t i) {
        if (!writes[i].error)
            if (auto synced = platform::sync_file(writes[i].file); !synced)
                writes[i].error = synced.error();
    });
}

} // namespace

std::vector<Result<void>> write_files_atomic(std::span<const AtomicWrite> batch)
{
    std::vector<PendingWrite> writes(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        PendingWrite& write = writes[i];
        write.target = resolve_symlink_target(batch[i].path).value_or(batch[i].path);
        write.dir = write.target.parent_path();
        if (write.dir.empty())
            write.dir = ".";
        write.name = target_name_text(write.target);
        if (Result<platform::Fd> held = platform::open_path_handle(write.target))
            write.replaced = std::move(*held);
        std::optional<unsigned> kept_mode;
        if (write.replaced.valid()) {
            if (const Result<platform::HandleFacts> facts = platform::handle_facts(write.replaced))
                kept_mode = facts->mode_bits;
        } else {
            kept_mode = platform::file_mode(write.target);
        }
        const unsigned mode = kept_mode.value_or(NEW_FILE_MODE);
        Result<platform::Fd> created = temp_file_create(write.dir, write.name, mode, write.temp);
        if (!created) {
            write.temp.clear();
            write.error = created.error();
            continue;
        }
        write.file = std::move(*created);
        if (auto written = platform::write_all(write.file.get(), batch[i].bytes); !written)
            pending_fail(write, written.error());
    }
    // Every new content is on the device before any target is replaced: a crash leaves each file
    // old or new, never part of either.
    flush_all(writes);
    for (PendingWrite& write : writes) {
        if (write.error) {
            pending_fail(write, *write.error);
            continue;
        }
        if (auto closed = write.file.close(); !closed)
            pending_fail(write, closed.error());
        else if (auto renamed = fs_rename_retrying(write.temp, write.target); !renamed)
            pending_fail(write, renamed.error());
    }
    // One flush per directory makes its renames durable; one listing per directory sweeps the
    // leftovers of every target in it.
    std::map<fs::path, std::set<std::string, std::less<>>> dirs;
    for (const PendingWrite& write : writes)
        dirs[write.dir].insert(write.name);
    for (const auto& [dir, names] : dirs) {
        bool renamed_here = false;
        for (const PendingWrite& write : writes)
            renamed_here = renamed_here || (write.dir == dir && !write.error);
        if (renamed_here) {
            if (Result<void> synced = platform::sync_directory(dir); !synced)
                for (PendingWrite& write : writes)
                    if (write.dir == dir && !write.error)
                        write.error = synced.error();
        }
        sweep_stale_temps(dir, [&](std::string_view entry) -> std::optional<uint32_t> {
            const std::optional<std::string_view> target = temp_entry_target(entry);
            if (!target || !names.contains(*target))
                return std::nullopt;
            return temp_entry_pid(entry, *target);
        });
    }
    std::vector<Result<void>> results;
    results.reserve(writes.size());
    std::vector<platform::Fd> replaced;
    for (PendingWrite& write : writes) {
        results.push_back(write.error ? Result<void>(std::unexpected(std::move(*write.error))) : Result<void>());
        if (write.replaced.valid())
            replaced.push_back(std::move(write.replaced));
    }
    replaced_files_release(std::move(replaced));
    return results;
}

} // namespace quarnel::state
