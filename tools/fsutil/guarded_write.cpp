/*
 * Handles the last steps of a file tool's write: finding the file behind symbolic links, putting
 * finished content in its place, and refusing when the bytes have changed since they were read. A
 * rename is tried first; only a busy target or one on another device is rewritten through an open
 * handle instead. The guarded write hashes the target block by block and, when the hash agrees,
 * hands over to `fs_write_file`.
 */
#include "tools/fsutil/guarded_write.h"

#include "platform/file_read.h"
#include "state/hash/xxh64.h"
#include "tools/fsutil/open_checked.h"

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SWAPPED_BEFORE_WRITE_TEXT =
    "the file was swapped between the check and the write; it is untouched";

fs::path directory_of(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    // A bare name such as `a.txt` has an empty parent, which means the current directory.
    return parent.empty() ? fs::path(".") : parent;
}

// The fingerprint of the file's bytes now; NotFound when it is gone.
FsResult<uint64_t> current_fingerprint(const fs::path& target)
{
    // The seed must match that of `content_fingerprint`, or an unchanged file would compare as
    // changed.
    state::Xxh64State state = state::xxh64_start(0);
    FsResult<void> read = file_read_blocks(target, [&](std::string_view block) -> FsResult<void> {
        state::xxh64_update(state, block);
        return {};
    });
    if (!read)
        return std::unexpected(std::move(read).error());
    return state::xxh64_digest(state);
}

} // namespace

FsResult<fs::path> resolve_link_chain(const fs::path& path)
{
    fs::path current = path;
    // `followed` counts the links already taken: at 39 one more link is an error. Without this
    // bound a loop of links would never end.
    for (int followed = 0;; ++followed) {
        const std::optional<fs::path> link = platform::read_symlink(current);
        if (!link)
            return current;
        if (followed == LINK_CHAIN_MAX)
            return std::unexpected(FsError::io("the chain of symbolic links is a loop or longer than 40"));
        // For example, `/a/link` naming `b/c` leads to `/a/b/c`.
        current = link->is_absolute() ? *link : directory_of(current) / *link;
    }
}

FsError temp_dir_error(const fs::path& target, const Error& error)
{
    return FsError::io(directory_of(target).string() + ": " + platform::error_system_text(error));
}

FsResult<void> move_into_place(const fs::path& temp, const fs::path& target)
{
    const Result<void> renamed = platform::rename_replace(temp, target);
    if (renamed)
        return {};
    (void)platform::remove_file(temp);
    return std::unexpected(fs_error_from_io(renamed.error()));
}

FsResult<void> move_into_place_or_overwrite(const fs::path& temp, platform::Fd temp_file, const fs::path& target,
                                            std::string_view content)
{
    (void)temp_file.close();
    const Result<void> renamed = platform::rename_replace(temp, target);
    if (renamed)
        return {};
    // Any other refusal leaves the target as it was, so the temporary file has no further use.
    if (!platform::error_is_busy_or_cross_device(renamed.error())) {
        (void)platform::remove_file(temp);
        return std::unexpected(fs_error_from_io(renamed.error()));
    }
    // In place: opened without creating, truncating or following a link.
    Result<platform::Fd> file = platform::open_existing_read_write(target);
    if (!file) {
        (void)platform::remove_file(temp);
        if (platform::error_is_directory(file.error()) || platform::error_is_link_refused(file.error()))
            return std::unexpected(FsError::io(std::string(SWAPPED_BEFORE_WRITE_TEXT)));
        return std::unexpected(fs_error_from_io(file.error()));
    }
    // The type is asked of the open handle, not of the name, and before the first byte is written.
    const Result<platform::EntryType> type = platform::open_file_type(*file);
    if (!type) {
        (void)platform::remove_file(temp);
        return std::unexpected(fs_error_from_io(type.error()));
    }
    if (*type != platform::EntryType::File) {
        (void)platform::remove_file(temp);
        return std::unexpected(FsError::io(std::string(SWAPPED_BEFORE_WRITE_TEXT)));
    }
    // Content shorter than the old file leaves old bytes after it, so 100 bytes written over 250
    // need the cut to 100.
    Result<void> written = platform::write_all(file->get(), content);
    if (written)
        written = platform::truncate_open_file(*file, content.size());
    // The temporary file stays here because the target may now mix old and new bytes.
    if (!written)
        return std::unexpected(FsError::io(platform::error_system_text(written.error()) +
                                           "; the file is rewritten only part of the way, the whole new content is in " +
                                           temp.string()));
    (void)platform::remove_file(temp);
    return {};
}

uint64_t content_fingerprint(std::string_view bytes)
{
    return state::xxh64_of(bytes);
}

FsResult<WriteOutcome> write_if_unchanged(const fs::path& target, std::string_view content,
                                          std::optional<uint64_t> remembered)
{
    if (remembered) {
        const FsResult<uint64_t> now = current_fingerprint(target);
        // A missing file holds nothing that could be lost, so only other read failures stop the
        // write.
        if (!now && now.error().kind != FsErrorKind::NotFound)
            return std::unexpected(now.error());
        if (now && *now != *remembered)
            return std::unexpected(FsError::of(FsErrorKind::Changed));
    }
    return fs_write_file(target, content);
}

} // namespace quarnel::tools
