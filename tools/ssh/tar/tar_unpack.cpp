/*
 * Reads a tar stream from the host block by block and rebuilds its tree under the work root,
 * stopping at the first error. TarUnpacker takes each header, keeps long names and PAX values
 * until the next ordinary entry, then checks the path, asks the write check, proves the parents
 * and makes the entry. TarStreamReader beneath it turns short reads into exact counts. Each step
 * must consume an entry's data and padding to the last byte, or the next read would take file data
 * for a header. After an error the work root keeps what was made so far.
 */
#include "tools/ssh/tar/tar_unpack.h"

#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_place.h"
#include "text/utf8.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace quarnel::tools::ssh {

namespace {

namespace fs = std::filesystem;
using TarStep = std::expected<void, TarReadError>;

constexpr std::string_view TAR_NOT_AN_ARCHIVE = "the host did not send a tar archive";

TarReadError tar_refused(std::string text) { return {TarReadError::Kind::Refused, std::move(text)}; }
TarReadError tar_failed(std::string text) { return {TarReadError::Kind::Failed, std::move(text)}; }
TarReadError tar_ended_early() { return {TarReadError::Kind::EndedEarly, {}}; }

std::string tar_errno_text(int err) { return std::strerror(err); }

// A field that fills its width has no closing NUL, so the search stops at `width`: a name of
// exactly 100 bytes comes back whole.
std::string tar_field_text(const char* data, size_t width)
{
    return std::string(data, strnlen(data, width));
}

// All reads of the stream go through here. stream(), skip() and drain() share m_buffer, so a piece
// handed to a callback is valid only until the next read.
class TarStreamReader {
public:
    explicit TarStreamReader(const TarSource& source) : m_source(source) {}

    // Fills `into` whole; false with nothing read at a clean end. A partial fill is EndedEarly.
    std::expected<bool, TarReadError> read_full(std::span<char> into)
    {
        size_t got = 0;
        while (got < into.size()) {
            // A source may return less than asked: a header that comes as 200 and then 312 bytes
            // takes two rounds, the second writing at offset 200.
            auto n = m_source(into.subspan(got));
            if (!n) {
                if (n.error().os_code() == EINTR)
                    continue;
                return std::unexpected(tar_failed(n.error().message()));
            }
            if (*n == 0) {
                if (got == 0)
                    return false;
                return std::unexpected(tar_ended_early());
            }
            got += *n;
        }
        return true;
    }

    // Exactly `count` bytes, handed to `use` in pieces; an early end is EndedEarly.
    template <class Use> TarStep stream(uint64_t count, Use&& use)
    {
        while (count > 0) {
            // 20000 bytes go as 8192, 8192 and 3616; a count of 0 reads nothing. The minimum is
            // taken in 64 bits, before the cast can cut a large count.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(TAR_CHUNK, count));
            auto ok = read_full(std::span<char>(m_buffer, want));
            if (!ok)
                return std::unexpected(ok.error());
            // read_full calls an end between two pieces clean, but here bytes are still owed.
            if (!*ok)
                return std::unexpected(tar_ended_early());
            QUARNEL_TRY(use(std::string_view(m_buffer, want)));
            count -= want;
        }
        return {};
    }

    TarStep skip(uint64_t count)
    {
        return stream(count, [](std::string_view) -> TarStep { return {}; });
    }

    // Reads on after the end mark until the source reports its end, so that the sender can finish
    // writing its trailing blocks. The bytes are not looked at.
    TarStep drain()
    {
        while (true) {
            auto n = m_source(std::span<char>(m_buffer, TAR_CHUNK));
            if (!n) {
                if (n.error().os_code() == EINTR)
                    continue;
                return std::unexpected(tar_failed(n.error().message()));
            }
            if (*n == 0)
                return {};
        }
    }

private:
    const TarSource& m_source;
    char m_buffer[TAR_CHUNK];
};

enum class TarEntryKind { Directory, File, HardLink, SymLink, Special };

TarEntryKind tar_entry_kind(char typeflag, std::string_view name)
{
    switch (typeflag) {
    case '5':
        return TarEntryKind::Directory;
    case '0':
    case '7':
    case '\0':
        // Old archives have no directory flag and mark one by a trailing slash: "a/b/" is a
        // directory, "a/b" a file.
        return !name.empty() && name.back() == '/' ? TarEntryKind::Directory : TarEntryKind::File;
    case '1':
        return TarEntryKind::HardLink;
    case '2':
        return TarEntryKind::SymLink;
    // An unknown flag lands here too, so its entry is skipped with its data instead of failing the
    // copy.
    default:
        return TarEntryKind::Special;
    }
}

// The plain parts of an archive name; refuses absolute paths, drives, ".." and non-UTF-8.
std::expected<std::vector<std::string>, TarReadError> tar_entry_path_check(std::string_view name)
{
    const auto outside = [&](std::string_view why) {
        return std::unexpected(tar_refused("the archive from the host names " + std::string(why) + ", " +
                                       text::utf8_lossy(name) + ": it would be written outside the copy"));
    };
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return outside("an absolute path");
    std::vector<std::string> parts;
    size_t start = 0;
    // `<=` lets a last empty part into the loop, where it is dropped: "./a//b/" gives a and b,
    // while "./" or an empty name gives no parts, which entry() takes as the copy's root.
    while (start <= name.size()) {
        // Backslash splits too, since Windows takes it as a separator; a `..` behind one must not
        // pass as part of a name.
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::unexpected(tar_refused("the archive from the host names a path with `..`, " +
                                           text::utf8_lossy(name) + ": it would be written outside the copy"));
        // Checked for every part, not just the first: on Windows, appending a part with a drive
        // letter can replace the path so far. A plain name such as "a:1" is refused as well, on
        // all platforms.
        const bool letter = (part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z');
        if (letter && part.size() >= 2 && part[1] == ':')
            return outside("an absolute path");
        if (!text::utf8_is_valid(part))
            return std::unexpected(tar_refused("the archive from the host names a non-UTF-8 path, " + text::utf8_lossy(name)));
        parts.emplace_back(part);
    }
    return parts;
}

// Joins the first `count` parts only, so a smaller count names a parent. The parts must come from
// tar_entry_path_check: an absolute part would replace the root.
fs::path tar_path_join(const fs::path& root, const std::vector<std::string>& parts, size_t count)
{
    fs::path path = root;
    for (size_t i = 0; i < count; ++i)
        path /= parts[i];
    return path;
}

class TarUnpacker {
public:
    TarUnpacker(const TarSource& source, const TarUnpackTarget& target) : m_reader(source), m_target(target) {}

    std::expected<TarStats, TarReadError> run()
    {
        TarBlock block;
        while (true) {
            auto more = m_reader.read_full(block);
            if (!more)
                return std::unexpected(more.error());
            // One zero block is enough as the end mark; drain() takes the second. A stream that
            // ends at a block boundary counts as finished too, so empty input gives all-zero
            // counts and no error.
            if (!*more || std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }))
                break;
            QUARNEL_TRY(header(block));
        }
        QUARNEL_TRY(m_reader.drain());
        return m_stats;
    }

private:
    TarStep header(const TarBlock& block)
    {
        // Must come before any field is used, as the size decides how much of the stream is read
        // next.
        if (!tar_checksum_ok(block))
            return std::unexpected(tar_failed(std::string(TAR_NOT_AN_ARCHIVE)));
        const uint64_t size = tar_number_read(std::string_view(block.data() + 124, 12));
        const uint64_t mtime = tar_number_read(std::string_view(block.data() + 136, 12));
        const char typeflag = block[156];
        // These records describe the next ordinary entry, so their text is only stored here.
        if (typeflag == 'L' || typeflag == 'K' || typeflag == 'x') {
            auto data = QUARNEL_TRY(record_data(size));
            if (typeflag == 'L')
                m_long_name = data.substr(0, data.find('\0'));
            else if (typeflag == 'K')
                m_long_link = data.substr(0, data.find('\0'));
            else
                pax(data);
            return {};
        }
        // Global PAX defaults are passed over, so a path given there has no effect.
        if (typeflag == 'g')
            return m_reader.skip(size + tar_padding(size));

        std::string name = tar_field_text(block.data(), 100);
        if (std::string_view(block.data() + 257, 5) == "ustar") {
            const std::string prefix = tar_field_text(block.data() + 345, 155);
            if (!prefix.empty())
                name = prefix + "/" + name;
        }
        std::string link = tar_field_text(block.data() + 157, 100);
        // A stored long name replaces name and prefix. The exchange empties it, or it would also
        // rename the entry after this one.
        if (m_long_name)
            name = *std::exchange(m_long_name, std::nullopt);
        if (m_long_link)
            link = *std::exchange(m_long_link, std::nullopt);
        // The kind is judged by the final name, since the 100-byte field may have lost the
        // trailing slash that marks a directory.
        return entry(tar_entry_kind(typeflag, name), name, link, size, mtime);
    }

    std::expected<std::string, TarReadError> record_data(uint64_t size)
    {
        // The record is held in memory, so its size is bounded first: 65536 bytes is the most that
        // is taken.
        if (size >= TAR_MAX_NAME_RECORD)
            return std::unexpected(tar_failed(std::string(TAR_NOT_AN_ARCHIVE)));
        std::string data;
        QUARNEL_TRY(m_reader.stream(size, [&](std::string_view piece) -> TarStep {
            data += piece;
            return {};
        }));
        QUARNEL_TRY(m_reader.skip(tar_padding(size)));
        return data;
    }

    // PAX lines are "LENGTH KEY=VALUE"; only the path and the link target matter here. A value
    // ends at its first NUL, as the long-name records do: the system cuts a name there, so the
    // checks must judge the name that is written.
    void pax(std::string_view data)
    {
        while (!data.empty()) {
            const size_t end = data.find('\n');
            std::string_view line = data.substr(0, end);
            data = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
            const size_t blank = line.find(' ');
            if (blank == std::string_view::npos)
                continue;
            line = line.substr(blank + 1);
            const auto value = [&](size_t start) {
                const std::string_view rest = line.substr(start);
                return std::string(rest.substr(0, rest.find('\0')));
            };
            // "17 path=dir/file" has lost its "17 " by now, and value(5) gives "dir/file". The
            // fields are those of the L and K records, so whichever record comes last wins.
            if (line.starts_with("path="))
                m_long_name = value(5);
            else if (line.starts_with("linkpath="))
                m_long_link = value(9);
        }
    }

    fs::path shown(const std::vector<std::string>& parts) const
    {
        return tar_path_join(m_target.shown_root, parts, parts.size());
    }

    TarStep entry(TarEntryKind kind, const std::string& name, const std::string& link, uint64_t size, uint64_t mtime)
    {
        // A size on a directory or link is ignored, as no data is expected after it. A file of 700
        // bytes has 324 bytes of padding, so 1024 bytes are read.
        const uint64_t data = kind == TarEntryKind::File || kind == TarEntryKind::Special ? size : 0;
        // Done before any skip, so a path out of the copy ends the run even for a special entry.
        auto parts_or = tar_entry_path_check(name);
        if (!parts_or)
            return std::unexpected(parts_or.error());
        const std::vector<std::string>& parts = *parts_or;
        if (parts.empty())
            return m_reader.skip(data + tar_padding(data));
        if (kind == TarEntryKind::Special) {
            ++m_stats.special;
            return m_reader.skip(data + tar_padding(data));
        }
        // Asked before parents(), so a refused entry leaves no new directories behind.
        if (m_target.write_check)
            if (auto refusal = m_target.write_check(shown(parts)))
                return std::unexpected(tar_refused(shown(parts).string() + ": " + *refusal));
        QUARNEL_TRY(parents(parts));
        const fs::path work = tar_path_join(m_target.work_root, parts, parts.size());
        switch (kind) {
        case TarEntryKind::Directory:
            return make_directory(work);
        case TarEntryKind::File:
            // write_file() creates exclusively and would fail on a name that the archive repeats.
            QUARNEL_TRY(make_room(work, parts));
            QUARNEL_TRY(write_file(work, size, mtime));
            ++m_stats.files;
            m_stats.bytes += size;
            return {};
        case TarEntryKind::SymLink:
            return make_symlink(work, parts, link);
        case TarEntryKind::HardLink:
            return make_hard_link(work, parts, link);
        case TarEntryKind::Special:
            break;
        }
        return {};
    }

    // Every parent of the entry, from the root down, must be a real directory of the copy.
    TarStep parents(const std::vector<std::string>& parts)
    {
        // For "a/b/c" this looks at a, then a/b; the entry itself is left to the caller. Going
        // from the root down means that each lookup passes only through directories already
        // proven.
        for (size_t depth = 1; depth < parts.size(); ++depth) {
            const fs::path work = tar_path_join(m_target.work_root, parts, depth);
            // The answer holds for the whole run, since make_directory() and make_room() remove no
            // directory.
            if (m_dirs.contains(work))
                continue;
            const Result<std::optional<platform::EntryType>> type = platform::entry_type(work);
            if (!type)
                return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(type.error().os_code())));
            if (!*type) {
                if (const Result<void> made = platform::create_directory(work, 0777); !made)
                    return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(made.error().os_code())));
            } else if (**type != platform::EntryType::Directory) {
                // An archive with a link `a` and then a file `a/x` ends here, at depth 1.
                return std::unexpected(tar_refused("the archive from the host writes " + shown(parts).string() +
                                               " through " + tar_path_join(m_target.shown_root, parts, depth).string() +
                                               ", which is a link or a file, not a directory of the copy: it "
                                               "would land outside it"));
            }
            m_dirs.insert(work);
        }
        return {};
    }

    TarStep make_directory(const fs::path& work)
    {
        // A link left here would answer AlreadyExists below and be taken for a directory, and
        // later entries would be written through it.
        if (const Result<std::optional<platform::EntryType>> type = platform::entry_type(work);
            type && *type && **type != platform::EntryType::Directory)
            if (const Result<void> gone = platform::remove_file(work); !gone)
                return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(gone.error().os_code())));
        if (const Result<void> made = platform::create_directory(work, 0777);
            !made && made.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(made.error().os_code())));
        // Counted on first sight only: a repeated entry adds nothing, nor does one that parents()
        // has already made.
        if (m_dirs.insert(work).second)
            ++m_stats.directories;
        return {};
    }

    // A file or link in the way goes; a directory in the way is a contradiction of the archive.
    TarStep make_room(const fs::path& work, const std::vector<std::string>& parts)
    {
        const Result<std::optional<platform::EntryType>> type = platform::entry_type(work);
        if (!type || !*type)
            return {};
        if (**type == platform::EntryType::Directory)
            return std::unexpected(
                tar_failed(shown(parts).string() + ": the archive names it as a directory and as a file"));
        if (const Result<void> gone = platform::remove_file(work); !gone)
            return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(gone.error().os_code())));
        return {};
    }

    // make_room() must run first. Should anything take the name in between, the exclusive open
    // fails. The archive's mode bits are not read: the file asks for 0666, cut by the umask on
    // POSIX systems.
    TarStep write_file(const fs::path& work, uint64_t size, uint64_t mtime)
    {
        Result<platform::Fd> opened = platform::open_file(work, {.access = platform::FileAccess::Write,
                                                                 .create = true,
                                                                 .exclusive = true,
                                                                 .follow_link = false,
                                                                 .mode = 0666});
        if (!opened)
            return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(opened.error().os_code())));
        const platform::Fd owner = std::move(*opened);
        const int fd = owner.get();
        QUARNEL_TRY(m_reader.stream(size, [&](std::string_view piece) -> TarStep {
            if (auto written = platform::write_all(fd, piece); !written)
                return std::unexpected(tar_failed(work.string() + ": " + written.error().message()));
            return {};
        }));
        // The time is set after the last write, which would otherwise change it; a failure to set
        // it is ignored.
        QUARNEL_TRY(m_reader.skip(tar_padding(size)));
        (void)platform::set_open_file_times(owner, static_cast<int64_t>(mtime));
        return {};
    }

    // The target is stored as sent and may point out of the copy; parents() is what keeps later
    // entries from going through it.
    TarStep make_symlink(const fs::path& work, const std::vector<std::string>& parts, const std::string& link)
    {
        if (!text::utf8_is_valid(link))
            return std::unexpected(tar_failed("non-UTF-8 symlink target"));
        QUARNEL_TRY(make_room(work, parts));
        if (const Result<void> made = platform::make_symlink(link, work); !made)
            return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(made.error().os_code())));
        ++m_stats.links;
        return {};
    }

    // The link text is a path within the archive, so it passes the same check as an entry name and
    // must name a file already unpacked: a link that comes before its target is refused.
    TarStep make_hard_link(const fs::path& work, const std::vector<std::string>& parts, const std::string& link)
    {
        auto target_parts = tar_entry_path_check(link);
        if (!target_parts)
            return std::unexpected(target_parts.error());
        const auto no_file = [&] {
            return std::unexpected(tar_refused("the archive from the host links " + shown(parts).string() + " to " +
                                           text::utf8_lossy(link) + ", which is no file of the copy"));
        };
        if (target_parts->empty())
            return no_file();
        // No link may stand anywhere on the target's way: lstat each step from the work root.
        for (size_t depth = 1; depth <= target_parts->size(); ++depth) {
            const fs::path step = tar_path_join(m_target.work_root, *target_parts, depth);
            const Result<std::optional<platform::EntryType>> type = platform::entry_type(step);
            if (!type || !*type)
                return no_file();
            const bool last = depth == target_parts->size();
            // For the target "a/b", a must be a directory and a/b a file; a symlink fails at
            // either step.
            if (**type != (last ? platform::EntryType::File : platform::EntryType::Directory))
                return no_file();
        }
        // Only now, so that a refused link leaves what stood at its name.
        QUARNEL_TRY(make_room(work, parts));
        const fs::path target = tar_path_join(m_target.work_root, *target_parts, target_parts->size());
        if (const Result<void> linked = platform::hard_link(target, work); !linked)
            return std::unexpected(tar_failed(work.string() + ": " + tar_errno_text(linked.error().os_code())));
        // Counted as a file, but no bytes are added, since none were sent.
        ++m_stats.files;
        return {};
    }

    TarStreamReader m_reader;
    const TarUnpackTarget& m_target;
    TarStats m_stats;
    std::set<fs::path> m_dirs;
    std::optional<std::string> m_long_name;
    std::optional<std::string> m_long_link;
};

} // namespace

std::expected<TarStats, TarReadError> tar_unpack_from_host(const TarSource& source, const TarUnpackTarget& target)
{
    return TarUnpacker(source, target).run();
}

} // namespace quarnel::tools::ssh
