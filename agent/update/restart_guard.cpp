/*
 * Keeps automatic restarts from repeating without end, by way of one small text file of tries and
 * failures. Each change takes the lock, reads the file, alters the records in memory and replaces
 * the whole file, so that two processes do not lose each other's records. Without the lock the
 * same steps still run. restart_guard_admit counts a try before the restart,
 * restart_guard_record_failure bars a build for every session, and restart_guard_clear_tries
 * forgets a session's tries.
 */
#include "agent/update/restart_guard.h"

#include <algorithm>

#include "platform/file.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/number_format.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr size_t GUARD_MAX_BYTES = 1024 * 1024;
constexpr uint64_t GUARD_LOCK_WAIT_SECS = 2;

std::optional<uint64_t> number(std::string_view field)
{
    return text::parse_u64(field, text::LeadingPlus::allowed);
}

// An error while asking counts as no file.
bool has_metadata(const std::filesystem::path& path)
{
    Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type && type->has_value();
}

} // namespace

std::filesystem::path restart_guard_path(const std::filesystem::path& data_dir)
{
    return data_dir / "update" / "restart-guard";
}

std::filesystem::path restart_guard_lock_path(const std::filesystem::path& data_dir)
{
    return data_dir / "update" / "restart-guard.lock";
}

// Names are written as they are, so they must hold no tab or line break. A try reads "try",
// session, build, time, count.
std::string restart_guard_text(const RestartGuard& guard)
{
    std::string out;
    for (const RestartGuardFail& fail : guard.fails) {
        out += "fail\t" + fail.build + "\t";
        text::push_decimal(fail.time, out);
        out += '\n';
    }
    for (const RestartGuardTry& one : guard.tries) {
        out += "try\t" + one.session + "\t" + one.build + "\t";
        text::push_decimal(one.time, out);
        out += '\t';
        text::push_decimal(one.count, out);
        out += '\n';
    }
    return out;
}

RestartGuard restart_guard_parse(std::string_view content)
{
    RestartGuard guard;
    for (std::string_view line : text::split_lines_trim_cr(content)) {
        const std::vector<std::string_view> fields = text::split_at(line, '\t');
        // Fields beyond the known ones are ignored, so a longer line still parses.
        if (fields[0] == "try" && fields.size() >= 5) {
            const std::optional<uint64_t> time = number(fields[3]);
            const std::optional<uint64_t> count = number(fields[4]);
            // The count is checked before it is narrowed: 4294967296 would otherwise turn into 0.
            if (time && count && *count <= UINT32_MAX && !fields[1].empty() && !fields[2].empty())
                guard.tries.push_back({std::string(fields[1]), std::string(fields[2]), *time, uint32_t(*count)});
        } else if (fields[0] == "fail" && fields.size() >= 3) {
            const std::optional<uint64_t> time = number(fields[2]);
            if (time && !fields[1].empty())
                guard.fails.push_back({std::string(fields[1]), *time});
        }
    }
    return guard;
}

RestartGuard restart_guard_read(const std::filesystem::path& path)
{
    Result<std::string> content = state::read_text_file(path.string(), GUARD_MAX_BYTES);
    return content ? restart_guard_parse(*content) : RestartGuard{};
}

void restart_guard_write(const std::filesystem::path& path, const RestartGuard& guard)
{
    (void)state::write_file_atomic(path, restart_guard_text(guard));
}

void restart_guard_prune(RestartGuard& guard, uint64_t now)
{
    // The comparison keeps the unsigned subtraction from wrapping. With now at 1000, a record of
    // 700 is dropped, one of 701 is kept, and one of 1200 has age 0 and is kept.
    const auto old = [now](uint64_t time) { return (now > time ? now - time : 0) >= RESTART_GUARD_LIFETIME_SECS; };
    std::erase_if(guard.fails, [&](const RestartGuardFail& fail) { return old(fail.time); });
    std::erase_if(guard.tries, [&](const RestartGuardTry& one) { return old(one.time); });
}

std::optional<state::FileLock> restart_guard_lock(const std::filesystem::path& data_dir)
{
    Result<platform::Fd> file = platform::open_read_write_create(restart_guard_lock_path(data_dir));
    if (!file)
        return std::nullopt;
    Result<state::FileLock> lock = state::file_lock_wait(std::move(*file), "update guard", GUARD_LOCK_WAIT_SECS);
    if (!lock)
        return std::nullopt;
    return std::move(*lock);
}

std::string restart_guard_session_key(std::string_view session_id)
{
    const std::string_view key = text::trim_ascii_white_space(session_id);
    return key.empty() ? std::string("_") : std::string(key);
}

void restart_guard_clear_tries(const std::filesystem::path& data_dir, std::string_view session_key)
{
    const std::string_view key = text::trim_ascii_white_space(session_key);
    const std::filesystem::path path = restart_guard_path(data_dir);
    // Asked before the lock is taken, so a program that never restarted creates no lock file here.
    if (key.empty() || !has_metadata(path))
        return;
    // The lock must stay a named value: it covers the read and the write below until the function
    // returns.
    const std::optional<state::FileLock> lock = restart_guard_lock(data_dir);
    RestartGuard guard = restart_guard_read(path);
    if (std::erase_if(guard.tries, [&](const RestartGuardTry& one) { return one.session == key; }) > 0)
        restart_guard_write(path, guard);
}

void restart_guard_record_failure(const std::filesystem::path& data_dir, std::string_view build, uint64_t now)
{
    // The folder comes first, since the lock file is created inside it.
    if (!platform::create_directories(data_dir / "update", 0700))
        return;
    const std::optional<state::FileLock> lock = restart_guard_lock(data_dir);
    const std::filesystem::path path = restart_guard_path(data_dir);
    RestartGuard guard = restart_guard_read(path);
    restart_guard_prune(guard, now);
    // A build has one failure record; failing again renews its time and so its 300 seconds.
    auto known = std::find_if(guard.fails.begin(), guard.fails.end(),
                              [&](const RestartGuardFail& fail) { return fail.build == build; });
    if (known != guard.fails.end())
        known->time = now;
    else
        guard.fails.push_back({std::string(build), now});
    restart_guard_write(path, guard);
}

bool restart_guard_admit(const std::filesystem::path& data_dir, std::string_view session_key, std::string_view build,
                         uint64_t now)
{
    // Without an update folder the guard cannot be kept, and the restart goes ahead unguarded.
    if (!platform::create_directories(data_dir / "update", 0700))
        return true;
    const std::optional<state::FileLock> lock = restart_guard_lock(data_dir);
    const std::filesystem::path path = restart_guard_path(data_dir);
    RestartGuard guard = restart_guard_read(path);
    restart_guard_prune(guard, now);
    // A refusal returns before the write, so records pruned above stay in the file until a later
    // change writes it.
    if (std::any_of(guard.fails.begin(), guard.fails.end(),
                    [&](const RestartGuardFail& fail) { return fail.build == build; }))
        return false;
    auto tried = std::find_if(guard.tries.begin(), guard.tries.end(), [&](const RestartGuardTry& one) {
        return one.session == session_key && one.build == build;
    });
    if (tried != guard.tries.end()) {
        // The first try stores count 1, the second sets 2, the third is refused. The time stays
        // that of the first try: with tries at 0 and 200, a third at 299 is refused, while at 300
        // the record is pruned and counting starts anew.
        if (tried->count >= 2)
            return false;
        tried->count = 2;
    } else {
        guard.tries.push_back({std::string(session_key), std::string(build), now, 1});
    }
    restart_guard_write(path, guard);
    return true;
}

} // namespace quarnel::agent
