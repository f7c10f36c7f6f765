/*
 * Supplies the file operations an installation is put together from: comparing, copying, renaming,
 * finding a free name and making directories. A caller replaces a file by copying to a temporary
 * name and then renaming that over the target, so the copy is flushed and closed before it reports
 * success. The methods share no state, and failures come back as values, either as the system
 * error or as a text that names the path.
 */
#include "agent/update/install_files.h"

#include "state/fs/text_file.h"

#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/file_read.h"

namespace quarnel::agent {

namespace {

// With the pause below, a target that stays busy holds the calling thread for about 40 * 50 ms = 2
// seconds before the error is returned.
constexpr int RENAME_RETRIES = 40;
constexpr std::chrono::milliseconds RENAME_PAUSE{50};
constexpr size_t COPY_CHUNK = 1 << 20;

// A name whose look-up fails (too long for the system, under a folder that cannot be searched)
// counts as free: the copy or rename at that name then meets the same failure and reports it,
// where trying the next names would never end.
bool exists_at(const std::filesystem::path& path)
{
    Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    return type && type->has_value();
}

} // namespace

std::string path_error_text(const std::filesystem::path& path, const Error& error)
{
    return path.string() + ": " + error.message();
}

bool files_same_bytes(const std::filesystem::path& a, const std::filesystem::path& b)
{
    Result<platform::PathFacts> fa = platform::path_facts(a, platform::FollowLinks::Yes);
    Result<platform::PathFacts> fb = platform::path_facts(b, platform::FollowLinks::Yes);
    // Files of different sizes are told apart here without reading either of them.
    if (!fa || !fb || fa->size != fb->size)
        return false;
    Result<std::string> ba = state::read_text_file(a.string(), fa->size + 1);
    Result<std::string> bb = state::read_text_file(b.string(), fb->size + 1);
    if (!ba && !bb)
        return true;
    return ba && bb && *ba == *bb;
}

std::expected<void, std::string> file_copy_flushed(const std::filesystem::path& from, const std::filesystem::path& to)
{
    const auto failed = [&](const Error& error) {
        return std::unexpected(from.string() + " \u2192 " + to.string() + ": " + error.message());
    };
    Result<platform::Fd> source = platform::open_read_only(from);
    if (!source)
        return failed(source.error());
    // The copy keeps the program's permission bits, so it runs as the original does.
    const unsigned mode = platform::file_mode(from).value_or(0755) & 0777;
    (void)platform::remove_file(to);
    // The mask leaves the nine permission bits, so a set-user-ID bit is not carried over; a mode
    // that cannot be read becomes 0755, which still runs.
    Result<platform::Fd> target = platform::create_new_file(to, mode);
    if (!target)
        return failed(target.error());
    std::string chunk(COPY_CHUNK, '\0');
    for (;;) {
        Result<size_t> got = platform::read_some(source->get(), std::span(chunk.data(), chunk.size()));
        if (!got)
            return failed(got.error());
        if (*got == 0)
            break;
        if (Result<void> put = platform::write_all(target->get(), std::string_view(chunk.data(), *got)); !put)
            return failed(put.error());
    }
    // The bytes must be on disk before the caller renames the copy into place; otherwise a crash
    // could leave the final name on an incomplete file.
    if (Result<void> synced = platform::sync_file(*target); !synced)
        return failed(synced.error());
    // Closed by hand because a write error may surface only at this point, and a destructor could
    // not report it.
    if (Result<void> closed = target->close(); !closed)
        return failed(closed.error());
    return {};
}

Result<void> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to)
{
    Result<void> renamed = platform::rename_replace(from, to);
    // Other kinds of error are returned at once, since waiting is meant for a busy target alone.
    for (int tries = 0; !renamed && renamed.error().kind() == ErrorKind::PermissionDenied && tries < RENAME_RETRIES;
         ++tries) {
        std::this_thread::sleep_for(RENAME_PAUSE);
        renamed = platform::rename_replace(from, to);
    }
    return renamed;
}

std::filesystem::path unique_sibling_path(const std::filesystem::path& dir, std::string_view name)
{
    std::filesystem::path candidate = dir / name;
    // With `a` and `a.1` taken the result is `a.2`. Nothing is created, so the name is free only
    // as of this look-up.
    for (uint64_t n = 1; exists_at(candidate); ++n)
        candidate = dir / (std::string(name) + "." + std::to_string(n));
    return candidate;
}

std::expected<void, std::string> dir_create_all(const std::filesystem::path& path)
{
    if (Result<void> made = platform::create_directories(path, 0700); !made)
        return std::unexpected(path_error_text(path, made.error()));
    return {};
}

} // namespace quarnel::agent
