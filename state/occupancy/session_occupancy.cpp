// state/occupancy/session_occupancy.cpp: slot files, the gate and its bounded wait.
#include "state/occupancy/session_occupancy.h"

#include "text/number.h"
#include "text/utf8.h"
#include "platform/flock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace quarnel::state {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr milliseconds GATE_WAIT{2000};
constexpr milliseconds GATE_POLL{10};
constexpr int SLOT_CREATE_ATTEMPTS = 32;

Error nonregular()
{
    return Error::invalid(std::string(OCCUPANCY_NONREGULAR));
}

// A lock attempt that the file system cannot make is an error here: without locks every slot
// would look stale.
Result<bool> try_lock(const platform::Fd& file, const fs::path& path)
{
    const platform::LockTry attempt = QUARNEL_TRY(platform::try_lock_exclusive(file));
    switch (attempt) {
    case platform::LockTry::Locked:
        return true;
    case platform::LockTry::Busy:
        return false;
    case platform::LockTry::NotSupported:
        return std::unexpected(Error::from_errno("lock", EOPNOTSUPP, path.native()));
    }
    return false;
}

Result<platform::Fd> gate_open(const fs::path& path)
{
    Result<platform::Fd> created = platform::create_new_read_write(path);
    if (created || created.error().kind() != ErrorKind::AlreadyExists)
        return created;
    return occupancy_open_regular(path);
}

Result<size_t> take_under_gate(const fs::path& storage, const fs::path& gate_path, const platform::Fd& gate,
                               bool has_parent, uint32_t parent_pid, OccupancySlot& slot)
{
    QUARNEL_TRY(occupancy_lock_independence_check(gate_path, gate));
    const fs::path sessions = storage / "sessions";
    QUARNEL_TRY(occupancy_dir_ensure(sessions));
    const OccupancyScan scan = QUARNEL_TRY(occupancy_scan(sessions, has_parent, parent_pid));
    CreatedSlot created = QUARNEL_TRY(occupancy_slot_create(sessions, scan.matched_root));
    if (!QUARNEL_TRY(try_lock(created.file, created.path)))
        return std::unexpected(Error(ErrorKind::Io, std::string(OCCUPANCY_SLOT_ALREADY_LOCKED)));
    // A failed check closes the new slot with its lock; the next scan deletes the file.
    QUARNEL_TRY(occupancy_lock_independence_check(created.path, created.file));
    slot.path = std::move(created.path);
    slot.lock = FileLock(std::move(created.file));
    size_t others = scan.live_roots.size();
    if (scan.matched_root)
        --others;
    return others;
}

// Whether a directory of the store is there; a link or another entry in its place is an error.
Result<bool> storage_dir_present(const fs::path& path)
{
    const std::optional<platform::EntryType> type = QUARNEL_TRY(platform::entry_type(path));
    if (!type)
        return false;
    if (*type != platform::EntryType::Directory)
        return std::unexpected(nonregular());
    return true;
}

Result<uint64_t> count_under_gate(const fs::path& gate_path, const platform::Fd& gate, const fs::path& sessions)
{
    QUARNEL_TRY(occupancy_gate_lock(gate));
    QUARNEL_TRY(occupancy_lock_independence_check(gate_path, gate));
    const OccupancyScan scan = QUARNEL_TRY(occupancy_scan(sessions, false, 0));
    return scan.live_roots.size();
}

} // namespace

Result<void> occupancy_dir_ensure(const fs::path& path)
{
    const std::optional<platform::EntryType> before = QUARNEL_TRY(platform::entry_type(path));
    if (before) {
        if (*before != platform::EntryType::Directory)
            return std::unexpected(nonregular());
        return {};
    }
    QUARNEL_TRY(platform::create_directories(path, 0700));
    const std::optional<platform::EntryType> after = QUARNEL_TRY(platform::entry_type(path));
    if (after != platform::EntryType::Directory)
        return std::unexpected(nonregular());
    return {};
}

Result<platform::Fd> occupancy_open_regular(const fs::path& path)
{
    const std::optional<platform::EntryType> before = QUARNEL_TRY(platform::entry_type(path));
    if (!before)
        return std::unexpected(Error::from_errno("open", ENOENT, path.native()));
    if (*before != platform::EntryType::File)
        return std::unexpected(nonregular());
    Result<platform::Fd> file = platform::open_existing_read_write(path);
    if (!file) {
        // A link put in place after the first look.
        if (file.error().os_code() == ELOOP)
            return std::unexpected(nonregular());
        return file;
    }
    const platform::EntryType opened = QUARNEL_TRY(platform::open_file_type(*file));
    const std::optional<platform::EntryType> after = QUARNEL_TRY(platform::entry_type(path));
    if (opened != platform::EntryType::File || after != platform::EntryType::File)
        return std::unexpected(nonregular());
    return file;
}

Result<void> occupancy_gate_lock(const platform::Fd& gate)
{
    const auto deadline = steady_clock::now() + GATE_WAIT;
    for (;;) {
        if (QUARNEL_TRY(try_lock(gate, {})))
            return {};
        const auto now = steady_clock::now();
        if (now >= deadline)
            return std::unexpected(Error(ErrorKind::TimedOut, std::string(OCCUPANCY_GATE_TIMED_OUT), EWOULDBLOCK));
        std::this_thread::sleep_for(std::min<steady_clock::duration>(GATE_POLL, deadline - now));
    }
}

Result<void> occupancy_lock_independence_check(const fs::path& path, const platform::Fd& held)
{
    (void)held; // the caller's descriptor keeps the lock that the second one must not get
    const platform::Fd second = QUARNEL_TRY(occupancy_open_regular(path));
    if (QUARNEL_TRY(try_lock(second, path)))
        return std::unexpected(Error(ErrorKind::Io, std::string(OCCUPANCY_LOCKS_NOT_INDEPENDENT)));
    return {};
}

std::string_view occupancy_slot_root(std::string_view stem)
{
    return stem.substr(0, stem.rfind('.'));
}

std::optional<uint32_t> occupancy_slot_owner(std::string_view stem)
{
    const size_t dot = stem.rfind('.');
    std::string_view own = dot == std::string_view::npos ? stem : stem.substr(dot + 1);
    own = own.substr(0, own.find('-'));
    const std::optional<uint64_t> pid = text::parse_u64(own, text::LeadingPlus::allowed);
    if (!pid || *pid > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return uint32_t(*pid);
}

Result<OccupancyScan> occupancy_scan(const fs::path& sessions, bool has_parent, uint32_t parent_pid)
{
    // The names first: deleting entries while the directory is being read may skip others.
    std::vector<std::string> names;
    QUARNEL_TRY(platform::list_directory(sessions, std::numeric_limits<size_t>::max(), [&](const platform::DirEntry& entry) {
        names.push_back(entry.name);
        return true;
    }));
    OccupancyScan scan;
    for (const std::string& name : names) {
        const fs::path path = sessions / name;
        platform::Fd file = QUARNEL_TRY(occupancy_open_regular(path));
        if (QUARNEL_TRY(try_lock(file, path))) {
            platform::unlock(file);
            QUARNEL_TRY(file.close());
            QUARNEL_TRY(platform::remove_file(path));
            continue;
        }
        const std::string stem = path.stem().string();
        if (stem.empty() || !text::utf8_is_valid(stem))
            return std::unexpected(nonregular());
        std::string root(occupancy_slot_root(stem));
        if (has_parent && occupancy_slot_owner(stem) == parent_pid)
            scan.matched_root = root;
        scan.live_roots.insert(std::move(root));
    }
    return scan;
}

Result<CreatedSlot> occupancy_slot_create(const fs::path& sessions, const std::optional<std::string>& root)
{
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < SLOT_CREATE_ATTEMPTS; ++attempt) {
        const std::string unique = std::to_string(platform::process_id()) + "-"
                                   + std::to_string(std::max<int64_t>(platform::wall_clock_ns(), 0)) + "-"
                                   + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const std::string name = (root ? *root + "." : std::string()) + unique + ".lock";
        const fs::path path = sessions / name;
        Result<platform::Fd> file = platform::create_new_read_write(path);
        if (file)
            return CreatedSlot{path, std::move(*file)};
        if (file.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(file.error());
    }
    return std::unexpected(Error(ErrorKind::AlreadyExists, std::string(OCCUPANCY_NO_UNIQUE_SLOT)));
}

Result<OccupancySlot> session_occupancy_take(const fs::path& base, bool has_parent, uint32_t parent_pid)
{
    const fs::path storage = base / "quarnel";
    QUARNEL_TRY(occupancy_dir_ensure(storage));
    const fs::path gate_path = storage / "sessions.lock";
    platform::Fd gate = QUARNEL_TRY(gate_open(gate_path));
    QUARNEL_TRY(occupancy_gate_lock(gate));
    OccupancySlot slot;
    const Result<size_t> others = take_under_gate(storage, gate_path, gate, has_parent, parent_pid, slot);
    // The gate is released on every way out once it was taken.
    platform::unlock(gate);
    (void)gate.close();
    if (!others)
        return std::unexpected(others.error());
    slot.others = *others;
    return slot;
}

Result<uint64_t> session_occupancy_count(const fs::path& base)
{
    const fs::path storage = base / "quarnel";
    const fs::path sessions = storage / "sessions";
    if (!QUARNEL_TRY(storage_dir_present(storage)) || !QUARNEL_TRY(storage_dir_present(sessions)))
        return 0;
    const fs::path gate_path = storage / "sessions.lock";
    Result<platform::Fd> gate = occupancy_open_regular(gate_path);
    if (!gate)
        return gate.error().kind() == ErrorKind::NotFound ? Result<uint64_t>(0) : std::unexpected(gate.error());
    const Result<uint64_t> count = count_under_gate(gate_path, *gate, sessions);
    // Unlocking a gate that was never taken does nothing.
    platform::unlock(*gate);
    (void)gate->close();
    return count;
}

} // namespace quarnel::state
