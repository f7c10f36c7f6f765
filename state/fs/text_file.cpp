// state/fs/text_file.cpp: bounded whole-file reads.
#include "state/fs/text_file.h"

#include "platform/dir_handle.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"

#include <filesystem>
#include <span>
#include <fstream>

namespace quarnel::state {

// Follows symbolic links, and reports failures as errors that name the path, where the other
// readers here answer only none or false.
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
    // The last, short block makes the read fail although it delivered bytes, hence the count
    // check. A file of 70000 bytes comes as 65536, then 4464 with the stream already failed;
    // without the check that tail would be lost.
    while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > max_bytes)
            return std::unexpected(Error::invalid(path + ": the file is too large"));
    }
    // Reaching the end sets the eof and fail bits but not the bad bit, so this tells a real read
    // error from a normal end.
    if (in.bad())
        return std::unexpected(Error(ErrorKind::Io, path + ": cannot be read"));
    return text;
}

// The type is looked up by path before opening, then checked again on the open descriptor by
// open_regular_file_read, because the path may name something else by then. Every failure gives
// none, without a reason.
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

namespace {

// The pieces of an open regular file of at most `max_bytes`; its size first (for a reserve).
bool open_regular_file_pieces(const platform::Fd& file, size_t max_bytes, const std::function<void(uint64_t)>& size,
                              const std::function<void(std::string_view)>& piece)
{
    // These facts belong to the open descriptor, so they describe the file that will be read
    // whatever the path names now. A file already over the limit is refused before any callback
    // runs.
    const Result<platform::HandleFacts> facts = platform::handle_facts(file);
    if (!facts || facts->type != platform::EntryType::File || facts->size > max_bytes)
        return false;
    size(facts->size);
    char block[65536];
    // The file may grow after its size was taken, so the bytes are counted again and checked
    // before each piece is passed on. At exactly the limit the loop reads once more: with a limit
    // of 10 and a 10-byte file, the second read returns 0 and confirms the end.
    for (size_t total = 0; total <= max_bytes;) {
        const Result<size_t> got = platform::read_some(file.get(), block);
        if (!got)
            return false;
        if (*got == 0)
            return true;
        total += *got;
        if (total > max_bytes)
            return false;
        piece(std::string_view(block, *got));
    }
    return false;
}

} // namespace

// Pieces may already have been delivered when the answer is false, so the caller must discard what
// it built from them.
bool regular_file_read_pieces_no_follow(const std::filesystem::path& path, size_t max_bytes,
                                        const std::function<void(std::string_view)>& piece)
{
    const Result<std::optional<platform::EntryType>> type = platform::entry_type(path);
    if (!type || !*type || **type != platform::EntryType::File)
        return false;
    Result<platform::Fd> fd = platform::open_read_only_no_follow(path);
    if (!fd)
        return false;
    return open_regular_file_pieces(*fd, max_bytes, [](uint64_t) {}, piece);
}

// A file longer than the limit is cut, not refused: the answer is its first `max_bytes` bytes. The
// type is checked after opening, on the descriptor itself.
std::optional<std::string> regular_file_head(const std::filesystem::path& path, size_t max_bytes)
{
    // Non-blocking: a FIFO put in the file's place must not hang the open.
    Result<platform::Fd> file = platform::open_file(path, {.wait_on_pipe = false});
    if (!file)
        return std::nullopt;
    const Result<platform::EntryType> type = platform::open_file_type(*file);
    if (!type || *type != platform::EntryType::File)
        return std::nullopt;
    std::string bytes(max_bytes, '\0');
    size_t total = 0;
    while (total < max_bytes) {
        // One read may return fewer bytes than asked for, so each continues where the last one
        // stopped.
        const Result<size_t> got = platform::read_some(file->get(), std::span<char>(bytes.data() + total, max_bytes - total));
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        total += *got;
    }
    // Drops the zero filler after a shorter file: 100 bytes read with a limit of 4096 leave a
    // string of 100.
    bytes.resize(total);
    return bytes;
}

std::optional<std::string> open_regular_file_read(const platform::Fd& file, size_t max_bytes)
{
    std::string bytes;
    // The size is reported only after it passed the limit, so the reserve cannot exceed
    // `max_bytes`. Bytes gathered before a failure are dropped.
    if (!open_regular_file_pieces(
            file, max_bytes, [&](uint64_t size) { bytes.reserve(size_t(size)); },
            [&](std::string_view piece) { bytes.append(piece); }))
        return std::nullopt;
    return bytes;
}

// True when the file's last byte is not a newline, as after an append that stopped midway. An
// empty file and a failed open, size query or read all give false.
bool file_last_line_open(const std::filesystem::path& path)
{
    Result<platform::Fd> file = platform::open_read_only(path);
    if (!file)
        return false;
    const Result<uint64_t> size = platform::open_file_size(*file);
    if (!size || *size == 0)
        return false;
    char last = '\n';
    // The empty file was ruled out above; otherwise the offset `*size - 1` would wrap around.
    const Result<size_t> read = platform::read_at(*file, *size - 1, std::span(&last, 1));
    return read && *read == 1 && last != '\n';
}

} // namespace quarnel::state
