// state/fs/text_file.cpp: bounded whole-file reads.
#include "state/fs/text_file.h"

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

} // namespace quarnel::state
