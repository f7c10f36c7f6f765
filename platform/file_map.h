// platform/file_map.h: an open file's bytes seen in place, read-only, without copying them into
// memory of the program's own; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarnel::platform {

// When a mapping's pages are brought in: all at once, for bytes the calling thread reads whole
// next; or each as it is first read, for bytes read on several threads side by side or only in
// part (the calling thread then sets up none of them first).
enum class MapPages { AtOnce, WhenRead };

// The first `size` bytes of a file, mapped from the system's file cache: megabytes read this way
// cost neither a copy nor fresh pages to be cleared. Only for files that are replaced whole (a
// rename over them), never cut short in place while they are seen: bytes a shortened file no
// longer holds cannot be read.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {static_cast<const char*>(m_data), m_size}; }

private:
    friend Result<MappedFile> map_read_only(const Fd& file, uint64_t size, MapPages pages);
    void* m_data = nullptr;
    size_t m_size = 0;
};

// Maps `size` bytes of the open file from its start; an empty file gives no bytes.
Result<MappedFile> map_read_only(const Fd& file, uint64_t size, MapPages pages = MapPages::AtOnce);

} // namespace quarnel::platform
