// state/fs/text_file.cpp: bounded whole-file reads.
#include "state/fs/text_file.h"

#include "platform/file.h"
#include "platform/file_read.h"

#include <filesystem>
#include <fstream>

namespace quarnel::state {

Result<std::string> read_text_file(const std::string& path, size_t max_bytes) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return std::unexpected(Error(ErrorKind::NotFound, path + ": no such file"));
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected(Error::invalid(path + ": not a regular file"));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(Error(ErrorKind::Io, path + ": cannot be read"));
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > max_bytes)
            return std::unexpected(Error::invalid(path + ": the file is too large"));
    }
    if (in.bad())
        return std::unexpected(Error(ErrorKind::Io, path + ": cannot be read"));
    return text;
}

std::optional<std::string> regular_file_read_no_follow(const std::filesystem::path& path, size_t max_bytes)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    if (!type || !*type || **type != platform::EntryType::File)
        return std::nullopt;
    Result<platform::Fd> fd = platform::open_read_only_no_follow(path);
    if (!fd)
        return std::nullopt;
    return open_regular_file_read(*fd, max_bytes);
}

std::optional<std::string> open_regular_file_read(const platform::Fd& file, size_t max_bytes)
{
    const Result<platform::EntryType> opened = platform::open_file_type(file);
    const Result<uint64_t> size = platform::open_file_size(file);
    if (!opened || *opened != platform::EntryType::File || !size || *size > max_bytes)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(size_t(*size));
    char block[65536];
    while (bytes.size() <= max_bytes) {
        const Result<size_t> got = platform::read_some(file.get(), block);
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        bytes.append(block, *got);
    }
    if (bytes.size() > max_bytes)
        return std::nullopt;
    return bytes;
}

} // namespace quarnel::state
