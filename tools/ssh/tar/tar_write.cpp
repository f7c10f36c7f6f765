/*
 * Walks a local directory and sends it to the sink as tar entries, depth first, with each
 * directory ahead of what it holds. tar_write_dir() picks the kind of each name; entry headers go
 * through tar_write_entry(), which puts long-name records in front where needed, and
 * tar_file_out() adds a file's data and padding. The size in a header is a promise to the reader,
 * so exactly that many bytes must follow. After an error the stream may stop in the middle of an
 * entry and cannot be continued.
 */
#include "tools/ssh/tar/tar_write.h"

#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quarnel::tools::ssh {

namespace {

Result<void> tar_block_out(const TarSink& sink, const TarBlock& block)
{
    return sink(std::string_view(block.data(), block.size()));
}

// `count` must stay within one block, as the zeros come from a single 512-byte array;
// tar_padding() gives 511 at most.
Result<void> tar_zeros_out(const TarSink& sink, uint64_t count)
{
    static const TarBlock zeros{};
    if (count == 0)
        return {};
    return sink(std::string_view(zeros.data(), count));
}

// A GNU "././@LongLink" record whose data is the full text and one NUL.
Result<void> tar_long_record_out(const TarSink& sink, std::string_view text, char typeflag)
{
    // The size counts the NUL: a text of 150 bytes makes a record of 151, padded by 361 to one
    // full block, and one of 511 needs no padding.
    QUARNEL_TRY(tar_block_out(sink, tar_header_build("././@LongLink", {}, text.size() + 1, 0, 0644, typeflag)));
    QUARNEL_TRY(sink(text));
    QUARNEL_TRY(sink(std::string_view("\0", 1)));
    return tar_zeros_out(sink, tar_padding(text.size() + 1));
}

Error tar_errno_error(int err, std::string_view what)
{
    return Error::from_errno(what, err);
}

Result<void> tar_file_out(const TarSink& sink, const std::filesystem::path& path, std::string_view name,
                        uint64_t size, uint64_t mtime, TarStats& stats)
{
    // Non-blocking so that a named pipe in the tree cannot hang the walk.
    const Result<platform::Fd> owner = platform::open_file(path, {.follow_link = false, .wait_on_pipe = false});
    if (!owner)
        return std::unexpected(io_error_with_path(path, tar_errno_error(owner.error().os_code(), "open")));
    const int fd = owner->get();
    // Sent before the first read, so from here on the file has to supply `size` bytes.
    QUARNEL_TRY(tar_write_entry(sink, name, {}, size, mtime, 0644, '0'));
    std::vector<char> buffer(TAR_CHUNK);
    uint64_t copied = 0;
    while (copied < size) {
        // Bounded by the size in the header: bytes added to the file since then are not sent, as
        // the reader would take them for the next header.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(TAR_CHUNK, size - copied));
        auto got = platform::read_some(fd, std::span<char>(buffer.data(), want));
        if (!got)
            return std::unexpected(io_error_with_path(path, got.error()));
        if (*got == 0)
            break;
        QUARNEL_TRY(sink(std::string_view(buffer.data(), *got)));
        copied += *got;
    }
    // The file shrank. Its header is already out, so the copy fails instead of filling the gap.
    if (copied < size)
        return std::unexpected(
            io_error_with_path(path, Error(ErrorKind::Io, "the file changed while it was copied")));
    QUARNEL_TRY(tar_zeros_out(sink, tar_padding(size)));
    ++stats.files;
    stats.bytes += size;
    return {};
}

} // namespace

Error io_error_with_path(const std::filesystem::path& path, const Error& error)
{
    return Error(error.kind(), path.string() + ": " + error.message(), error.os_code());
}

Result<void> tar_write_entry(const TarSink& sink, std::string_view name, std::string_view link, uint64_t size,
                             uint64_t mtime, unsigned mode, char typeflag)
{
    // Exactly 100 bytes still fit the header field, without a NUL; from 101 on the record holds
    // the full text and the header a cut one.
    if (link.size() > 100)
        QUARNEL_TRY(tar_long_record_out(sink, link, 'K'));
    if (name.size() > 100)
        QUARNEL_TRY(tar_long_record_out(sink, name, 'L'));
    return tar_block_out(sink, tar_header_build(name.substr(0, std::min<size_t>(100, name.size())),
                                              link.substr(0, std::min<size_t>(100, link.size())), size, mtime,
                                              mode, typeflag));
}

Result<void> tar_write_dir(const std::filesystem::path& dir, std::string_view prefix, const TarSink& sink,
                           TarStats& stats)
{
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    // A failed increment also leaves the iterator at the end, so only `ec` tells an error from a
    // complete listing.
    if (ec)
        return std::unexpected(io_error_with_path(dir, tar_errno_error(ec.value(), "read directory")));
    // std::string compares bytes as unsigned chars, and a prefix sorts first.
    std::sort(names.begin(), names.end());

    for (const std::string& entry : names) {
        const std::string name = prefix.empty() ? entry : std::string(prefix) + "/" + entry;
        const std::filesystem::path path = dir / entry;
        const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
        if (!facts)
            return std::unexpected(io_error_with_path(path, tar_errno_error(facts.error().os_code(), "stat")));
        // Whole seconds, none before 1970.
        const uint64_t mtime =
            facts->modified_ns >= 1'000'000'000 ? static_cast<uint64_t>(facts->modified_ns / 1'000'000'000) : 0;
        if (facts->type == platform::EntryType::Symlink) {
            std::error_code link_error;
            const std::string target = std::filesystem::read_symlink(path, link_error).native();
            if (link_error)
                return std::unexpected(io_error_with_path(path, tar_errno_error(link_error.value(), "readlink")));
            QUARNEL_TRY(tar_write_entry(sink, name, target, 0, mtime, 0644, '2'));
            ++stats.links;
        } else if (facts->type == platform::EntryType::Directory) {
            // The trailing slash is for the header only; the recursion takes the name without it,
            // as it adds its own.
            QUARNEL_TRY(tar_write_entry(sink, name + "/", {}, 0, mtime, 0755, '5'));
            ++stats.directories;
            QUARNEL_TRY(tar_write_dir(path, name, sink, stats));
        } else {
            QUARNEL_TRY(tar_file_out(sink, path, name, facts->size, mtime, stats));
        }
    }
    return {};
}

} // namespace quarnel::tools::ssh
