// platform/dir_reader.cpp: the directory reader over readdir and fstatat.
#include "platform/dir_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace quarnel::platform {

Result<DirReader> DirReader::open(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error::from_errno("open", errno, dir.native()));
    // On success the stream owns fd, and closedir releases both; on failure fd is still ours to
    // close.
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        // Saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return std::unexpected(Error::from_errno("opendir", err, dir.native()));
    }
    return DirReader(stream);
}

DirReader& DirReader::operator=(DirReader&& other) noexcept
{
    if (this != &other) {
        // The stream held so far is closed before it is replaced, or its descriptor would leak;
        // the self-assignment check keeps it from being closed and then reused.
        if (m_stream)
            ::closedir(static_cast<DIR*>(m_stream));
        m_stream = other.m_stream;
        other.m_stream = nullptr;
    }
    return *this;
}

DirReader::~DirReader()
{
    if (m_stream)
        ::closedir(static_cast<DIR*>(m_stream));
}

std::optional<DirReaderEntry> DirReader::next()
{
    DIR* stream = static_cast<DIR*>(m_stream);
    // A moved-from reader holds no stream and reads as finished.
    if (!stream)
        return std::nullopt;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        DirReaderEntry out;
        // Copied because the entry's memory may be overwritten by the next readdir.
        out.name = std::string(name);
        // The type from readdir spares a stat for most entries; only links and file systems that
        // report no type need one.
        if (entry->d_type == DT_DIR) {
            out.is_directory = true;
        } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // Through the link: its target decides; a dangling link is no directory.
            struct stat st;
            // The lookup is relative to the open stream, so it does not depend on the directory's
            // path. st is read only after fstatat succeeded, as it is not initialised.
            out.is_directory = ::fstatat(::dirfd(stream), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        return out;
    }
    return std::nullopt;
}

} // namespace quarnel::platform
