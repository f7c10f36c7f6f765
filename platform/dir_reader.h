// platform/dir_reader.h: reads a directory's entries one at a time, telling for each whether it is
// a directory when followed through a symbolic link; one reader per thread at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace quarnel::platform {

struct DirReaderEntry {
    std::string name; // raw bytes of the file name
    // The entry, or the target of a link, is a directory; false when a link's target cannot
    // be read.
    bool is_directory = false;
};

class DirReader {
public:
    static Result<DirReader> open(const std::filesystem::path& dir);
    DirReader(DirReader&& other) noexcept : m_stream(other.m_stream) { other.m_stream = nullptr; }
    DirReader& operator=(DirReader&& other) noexcept;
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;
    ~DirReader();

    // The next entry ("." and ".." left out), or none at the end (a read error ends it too).
    std::optional<DirReaderEntry> next();

private:
    explicit DirReader(void* stream) : m_stream(stream) {}
    void* m_stream = nullptr; // DIR*
};

} // namespace quarnel::platform
