/*
 * Maps the leading bytes of an open file and unmaps them when the owning MappedFile is dropped or
 * assigned over. The mapping outlives the descriptor, so the Fd may be closed once map_read_only
 * returns.
 */
#include "platform/file_map.h"

#include <cerrno>
#include <limits>
#include <sys/mman.h>
#include <utility>

namespace quarnel::platform {

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(m_data, m_size);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    // A self-move would otherwise unmap the bytes and keep pointing at them.
    if (this != &other) {
        if (m_data)
            ::munmap(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

Result<MappedFile> map_read_only(const Fd& file, uint64_t size, MapPages pages)
{
    MappedFile mapped;
    // mmap refuses a length of 0; the default object's null pointer tells the destructor there is
    // nothing to unmap.
    if (size == 0)
        return mapped;
    if (size > std::numeric_limits<size_t>::max())
        return std::unexpected(Error(ErrorKind::Invalid, "the file is too large to map"));
    const int populate = pages == MapPages::AtOnce ? MAP_POPULATE : 0;
    void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | populate, file.get(), 0);
    if (data == MAP_FAILED)
        return std::unexpected(Error::from_errno("mmap", errno, {}));
    mapped.m_data = data;
    mapped.m_size = static_cast<size_t>(size);
    return mapped;
}

} // namespace quarnel::platform
