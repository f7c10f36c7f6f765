// platform/file.h: thin wrappers over file descriptors, files and directories; any thread.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::platform {

// An owned file descriptor, closed when dropped; moved, never copied.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    bool valid() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    int release();
    // Closes now and reports a failing close (which can carry a deferred write error).
    Result<void> close();

private:
    int m_fd = -1;
};

// Opens (creating with mode 0600 when missing, never truncating) a file for reading and writing,
// close-on-exec: the form a lock file is opened in for each acquisition.
Result<Fd> open_read_write_create(const std::filesystem::path& path);

// Creates a new file for writing that must not exist yet and is not a symbolic link, then sets
// its permission bits to exactly `mode` (the umask does not narrow them).
Result<Fd> create_new_file(const std::filesystem::path& path, unsigned mode);

// Opens an existing file for reading and writing, close-on-exec; a symbolic link at the path is
// refused (ELOOP), nothing is created.
Result<Fd> open_existing_read_write(const std::filesystem::path& path);
// Creates a new file (0600 before the umask) for reading and writing, close-on-exec; anything
// at the path, a symbolic link included, fails with AlreadyExists.
Result<Fd> create_new_read_write(const std::filesystem::path& path);

// Writes every byte, retrying short and interrupted writes.
Result<void> write_all(int fd, std::string_view bytes);
// Reads what is available (at most the span's size), retrying interrupted reads; 0 at end.
Result<size_t> read_some(int fd, std::span<char> into);

// Flushes the file's data and metadata to the device.
Result<void> sync_file(const Fd& file);
// Flushes a directory's entries (after a rename into it) to the device. File systems that
// cannot sync a directory count as success.
Result<void> sync_directory(const std::filesystem::path& dir);

// The permission bits (07777) of the file at the path, following links; none when missing.
std::optional<unsigned> file_mode(const std::filesystem::path& path);

// Renames, replacing an existing destination atomically.
Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or an empty directory; the outcome is the caller's to ignore.
Result<void> remove_file(const std::filesystem::path& path);
// Removes a directory that must be empty (never a file).
Result<void> remove_empty_directory(const std::filesystem::path& path);

// Removes a directory tree without following links inside it; errors are ignored.
void remove_tree(const std::filesystem::path& path);

// The text of a symbolic link; none when the path is not one or cannot be read.
std::optional<std::filesystem::path> read_symlink(const std::filesystem::path& path);
// Absolute, every link resolved; the path must exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
// Creates the directory and its missing parents, each new one with `mode`; existing ones stay
// as they are. A non-directory in the way fails.
Result<void> create_directories(const std::filesystem::path& path, unsigned mode);
// Creates one new directory with `mode`; fails when anything exists at the path.
Result<void> create_directory(const std::filesystem::path& path, unsigned mode);

enum class EntryType { File, Directory, Symlink, Other };

struct DirEntry {
    std::string name;
    EntryType type = EntryType::Other; // of the entry itself, links not followed
    // Last modification, in nanoseconds since the Unix epoch (negative before it).
    int64_t modified_ns = 0;
};

// The type of the entry at the path, a link not followed; none when nothing is there.
Result<std::optional<EntryType>> entry_type(const std::filesystem::path& path);
// The type of the file an open descriptor refers to.
Result<EntryType> open_file_type(const Fd& file);
// The type a stat mode (st_mode) names.
EntryType entry_type_of_mode(unsigned mode);

// open(2) with the flags and creation mode, retried when a signal interrupts it; an error names
// `operation` and the path. The one open loop of the file calls.
Result<Fd> open_retrying(const std::filesystem::path& path, int flags, unsigned mode, const char* operation);

// Calls `visit` for the entries of a directory ("." and ".." left out) until it returns false
// or `limit` entries have been seen. Entries that vanish while listed are skipped.
Result<void> list_directory(const std::filesystem::path& dir, size_t limit,
                            const std::function<bool(const DirEntry&)>& visit);

// The id of this process.
uint32_t process_id();

// The user id this process acts as (the owner its new files get).
uint32_t effective_user_id();

// Sets the permission bits (07777) of the file at the path, links followed.
Result<void> set_permissions(const std::filesystem::path& path, unsigned mode);

// True only when no process with this id exists now (one of another user counts as existing);
// 0 and ids no process can have are never gone.
bool process_is_gone(uint32_t pid);

// Nanoseconds since the Unix epoch on the wall clock.
int64_t wall_clock_ns();

} // namespace quarnel::platform
