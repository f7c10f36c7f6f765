#include "platform/open_file_facts.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

Result<OpenFileFacts> open_file_facts(const Fd& file)
{
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return std::unexpected(Error::from_errno("fstat", errno));
    OpenFileFacts facts;
    facts.regular = S_ISREG(info.st_mode);
    facts.owned_by_us = info.st_uid == ::geteuid();
    facts.mode_bits = unsigned(info.st_mode & 07777);
    facts.modified_unix_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    facts.size = info.st_size < 0 ? 0 : uint64_t(info.st_size);
    return facts;
}

} // namespace quarnel::platform
