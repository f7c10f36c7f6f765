/*
 * Answers questions about a file through its open descriptor, so a rename or replacement of its
 * path cannot change the subject. Facts come from fstat; paths come from the descriptor's entry
 * under /proc/self/fd, either read out as text or handed on as a link to follow.
 */
#include "platform/open_file_facts.h"

#include <cerrno>
#include <string>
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
    // Widened before multiplying so the product is 64-bit: 1 s and 500 ns give 1000000500.
    facts.modified_unix_ns = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    facts.size = info.st_size < 0 ? 0 : uint64_t(info.st_size);
    return facts;
}

Result<std::filesystem::path> open_file_path(const Fd& file)
{
    const std::string link = "/proc/self/fd/" + std::to_string(file.get());
    std::string target(4096, '\0');
    const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
    if (got < 0)
        return std::unexpected(Error::from_errno("readlink", errno, link));
    // readlink cuts a long target without an error, so a full buffer may hold a partial path; 4095
    // bytes is the longest accepted.
    if (size_t(got) >= target.size())
        return std::unexpected(Error::invalid(link + ": the path of the open file is too long"));
    target.resize(size_t(got));
    return std::filesystem::path(target);
}

std::filesystem::path open_handle_path(const Fd& file) { return "/proc/self/fd/" + std::to_string(file.get()); }

} // namespace quarnel::platform
