// tools/linear/auto_guards.cpp: markers, the retry moment, the worker lock and the tables.
#include "tools/linear/auto_guards.h"

#include <map>

#include "platform/durable_file.h"
#include "state/fs/text_file.h"
#include "text/utf8.h"
#include "text/number.h"

namespace quarnel::tools::linear {

namespace fs = std::filesystem;

Error linear_protection_unavailable() { return Error::invalid(std::string(LINEAR_PROTECTION_UNAVAILABLE)); }

namespace {

constexpr std::string_view RETRY_FILE = ".retry-after";

Error not_due() { return Error::invalid(std::string(LINEAR_RETRY_NOT_DUE)); }

// The static inside the function is made on first use, so no start-up order between source files
// matters. Both users of retry_table() hold this lock for the whole of their access.
std::mutex& retry_table_lock()
{
    static std::mutex lock;
    return lock;
}
// Keys are lexically normal directory paths. The recorder and the check both normalise, so
// "/d/./x" and "/d/x" share one entry.
std::map<fs::path, std::chrono::system_clock::time_point>& retry_table()
{
    static std::map<fs::path, std::chrono::system_clock::time_point> table;
    return table;
}

// A query that fails counts as not local, so a disk of unknown kind is refused.
bool local_disk(const fs::path& dir)
{
    const Result<bool> local = platform::dir_on_local_disk(dir);
    return local && *local;
}

// The directory as the guards use it: canonical, made when missing, on a local disk.
Result<fs::path> guard_directory(const fs::path& directory)
{
    if (!directory.is_absolute())
        return std::unexpected(linear_protection_unavailable());
    fs::path built;
    std::error_code error;
    // A ".." is accepted only after a part that is already there. With "/data/new/../x" and no
    // "new", `built` is "/data/new" when ".." comes up, and the path is refused.
    for (const fs::path& part : directory) {
        if (part == ".." && !fs::exists(fs::symlink_status(built, error)))
            return std::unexpected(linear_protection_unavailable());
        built /= part;
    }
    fs::path ancestor = directory;
    fs::path rest;
    fs::path canonical;
    // Climbs to the nearest ancestor that resolves and gathers the missing tail in `rest`: for
    // "/data/a/b" with only "/data" present, `rest` becomes "b", then "a/b". Only a missing entry
    // lets the climb go on; another error, such as denied access, refuses.
    for (;;) {
        canonical = fs::canonical(ancestor, error);
        if (!error)
            break;
        if (error != std::errc::no_such_file_or_directory || !ancestor.has_relative_path())
            return std::unexpected(linear_protection_unavailable());
        rest = rest.empty() ? ancestor.filename() : ancestor.filename() / rest;
        ancestor = ancestor.parent_path();
    }
    if (!fs::is_directory(fs::symlink_status(canonical, error)))
        return std::unexpected(linear_protection_unavailable());
    for (const fs::path& part : rest)
        if (part == "..")
            return std::unexpected(linear_protection_unavailable());
    // Checked before anything is made, so no folders appear on a disk that is then refused. The
    // finished path is resolved and checked again below.
    if (!local_disk(canonical))
        return std::unexpected(linear_protection_unavailable());
    fs::path dir = rest.empty() ? canonical : canonical / rest;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(linear_protection_unavailable());
    dir = fs::canonical(dir, error);
    if (error || !local_disk(dir))
        return std::unexpected(linear_protection_unavailable());
    // A new folder lasts through a crash only once its parent's entry is flushed, so each level up
    // to the root is synced. One failure refuses the whole directory.
    for (fs::path up = dir;; up = up.parent_path()) {
        if (!platform::dir_sync(up))
            return std::unexpected(linear_protection_unavailable());
        if (up == up.root_path() || !up.has_relative_path())
            break;
    }
    return dir;
}

// A plain unsigned decimal: an optional "+", then digits only, within 64 bits.
std::optional<uint64_t> plain_decimal(std::string_view text)
{
    return text::parse_u64(text, text::LeadingPlus::allowed);
}

} // namespace

Result<fs::path> linear_marker_create(const fs::path& directory, std::string_view name)
{
    auto dir = guard_directory(directory);
    if (!dir)
        return std::unexpected(dir.error());
    const fs::path marker = *dir / std::string(name);
    if (auto made = platform::file_create_new_durable(marker, "\x01"); !made) {
        // A marker that stays is a write of unknown outcome (or a crash in one): the person checks
        // the issue and removes the file.
        std::error_code error;
        // symlink_status does not follow links, so a dangling link under the marker's name also
        // counts as a marker left behind.
        if (fs::exists(fs::symlink_status(marker, error)))
            return std::unexpected(Error::invalid(std::string(LINEAR_PROTECTION_UNAVAILABLE) + ": " + marker.string()
                                                  + " is left from an earlier write of unknown outcome; check the "
                                                    "issue in Linear, then remove the file"));
        return std::unexpected(linear_protection_unavailable());
    }
    return marker;
}

Result<void> linear_marker_remove(const fs::path& path)
{
    std::error_code error;
    // remove gives false without an error when nothing was there, so a marker that has already
    // gone is reported as a failure too.
    if (!path.has_parent_path() || !fs::remove(path, error) || error)
        return std::unexpected(linear_protection_unavailable());
    // Without this flush a crash could bring the removed marker back, and it would then block
    // later writes.
    if (!platform::dir_sync(path.parent_path()))
        return std::unexpected(linear_protection_unavailable());
    return {};
}

Result<void> linear_retry_after_check(const fs::path& directory)
{
    const auto now = std::chrono::system_clock::now();
    {
        std::lock_guard lock(retry_table_lock());
        auto& table = retry_table();
        // The table keeps the exact moment, finer than the file's whole seconds. An entry whose
        // time has come is dropped, but the file below must still agree.
        if (auto at = table.find(directory.lexically_normal()); at != table.end()) {
            if (now < at->second)
                return std::unexpected(not_due());
            table.erase(at);
        }
    }
    const fs::path file = directory / std::string(RETRY_FILE);
    std::error_code error;
    // No file means that no limit was recorded. Another status, such as an unreadable folder, goes
    // on to the read and is refused there.
    if (fs::symlink_status(file, error).type() == fs::file_type::not_found)
        return {};
    auto text = state::read_text_file(file.string(), 64);
    if (!text || !text::utf8_is_valid(*text))
        return std::unexpected(linear_protection_unavailable());
    const std::optional<uint64_t> moment = plain_decimal(*text);
    // The word "blocked" ends here: it is no number, so each call refuses until the file is
    // replaced or removed.
    if (!moment)
        return std::unexpected(not_due());
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A clock before 1970 refuses, since its negative count would turn into a huge unsigned one.
    // The recorded second itself is already due.
    if (seconds < 0 || uint64_t(seconds) < *moment)
        return std::unexpected(not_due());
    return {};
}

Result<void> linear_retry_moment_record(const fs::path& directory,
                                        std::optional<std::chrono::system_clock::time_point> retry, bool unusable)
{
    // This stays the content for an unusable header, a missing moment or one before 1970.
    std::string content = "blocked";
    if (retry && !unusable) {
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(retry->time_since_epoch()).count();
        // Rounding up keeps the file from allowing a retry early: 1,500,000,000 ns gives 1 + 1 = 2
        // seconds, while exactly 2,000,000,000 ns stays 2.
        if (nanos >= 0)
            content = std::to_string(nanos / 1000000000 + (nanos % 1000000000 != 0 ? 1 : 0));
    }
    if (auto written = platform::file_replace_durable(directory / std::string(RETRY_FILE), content); !written)
        return std::unexpected(linear_protection_unavailable());
    // The table follows only after the file was written, so a failed write leaves both the error
    // and the old table entry standing.
    if (retry) {
        std::lock_guard lock(retry_table_lock());
        retry_table()[directory.lexically_normal()] = *retry;
    }
    return {};
}

std::mutex& linear_worker_lock()
{
    static std::mutex lock;
    return lock;
}

std::set<std::string>& linear_uncertain_set()
{
    static std::set<std::string> keys;
    return keys;
}

} // namespace quarnel::tools::linear
