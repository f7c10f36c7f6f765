/*
 * Opens files for reading with two type checks, one by name before the open and one on the handle
 * after it. The second catches a name that came to mean something else in between, and
 * `file_open_regular` then starts over once. Both readers go through that retrying open, the
 * whole-file one by collecting the blocks of the other.
 */
#include "tools/fsutil/open_checked.h"

#include "platform/file_read.h"
#include "tools/fsutil/judged_open.h"

namespace quarnel::tools {

FsResult<CheckedFile> file_open_checked(const std::filesystem::path& path)
{
    // Asked before the open because opening a pipe can wait for a writer.
    const Result<platform::EntryType> type = platform::followed_entry_type(path);
    if (!type)
        return std::unexpected(fs_error_from_io(type.error()));
    switch (*type) {
    case platform::EntryType::File: break;
    case platform::EntryType::Directory: return std::unexpected(FsError::of(FsErrorKind::IsDirectory));
    case platform::EntryType::Symlink:
    case platform::EntryType::Other: return std::unexpected(FsError::of(FsErrorKind::NotRegular));
    }
    Result<platform::Fd> fd = platform::open_read_only(path);
    if (!fd)
        return std::unexpected(fs_error_from_io(fd.error()));
    const Result<platform::EntryType> opened = platform::open_file_type(*fd);
    if (!opened)
        return std::unexpected(fs_error_from_io(opened.error()));
    CheckedFile file;
    if (*opened != platform::EntryType::File) {
        (void)fd->close();
        // No error is returned here, since `file_open_regular` passes errors on at once but tries
        // again when `still_regular` is false.
        return file;
    }
    // The comparison comes before the handle is given out, so a mismatch is reported before any
    // byte is read.
    if (FsResult<void> judged = opened_file_is_judged(path, *fd); !judged)
        return std::unexpected(std::move(judged).error());
    file.fd = std::move(*fd);
    file.still_regular = true;
    return file;
}

FsResult<platform::Fd> file_open_regular(const std::filesystem::path& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        FsResult<CheckedFile> file = file_open_checked(path);
        if (!file)
            return std::unexpected(std::move(file).error());
        if (file->still_regular)
            return std::move(file->fd);
    }
    return std::unexpected(FsError::io(std::string(SWAPPED_BEFORE_OPEN_TEXT)));
}

FsResult<void> file_read_blocks(const std::filesystem::path& path,
                                const std::function<FsResult<void>(std::string_view block)>& visit)
{
    FsResult<platform::Fd> fd = file_open_regular(path);
    if (!fd)
        return std::unexpected(std::move(fd).error());
    // One buffer serves all blocks, so a view passed to `visit` holds only until the next read; a
    // visitor that keeps bytes must copy them.
    std::string buffer(65536, '\0');
    while (true) {
        const Result<size_t> got = platform::read_some(fd->get(), buffer);
        if (!got) {
            if (platform::error_is_broken_pipe(got.error()))
                return {};
            return std::unexpected(fs_error_from_io(got.error()));
        }
        if (*got == 0)
            return {};
        if (FsResult<void> taken = visit(std::string_view(buffer.data(), *got)); !taken)
            return taken;
    }
}

FsResult<std::string> file_read_all(const std::filesystem::path& path)
{
    std::string bytes;
    FsResult<void> read = file_read_blocks(path, [&](std::string_view block) -> FsResult<void> {
        bytes.append(block);
        return {};
    });
    if (!read)
        return std::unexpected(std::move(read).error());
    return bytes;
}

} // namespace quarnel::tools
