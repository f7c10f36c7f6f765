#include "tools/ssh/copy.h"

#include "platform/digest.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "platform/pipe.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/fsutil/judged_open.h"
#include "tools/ssh/child_command.h"
#include "tools/ssh/pipe.h"
#include "tools/ssh/tar/tar_unpack.h"

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view NO_SHELL =
    "the host ran no shell script (an account for sftp only?): a directory is copied through `sh` and `tar` there";

SshFailure copy_refused(std::string text) { return SshFailure::plain(SshFailure::Kind::Refused, std::move(text)); }
SshFailure not_made(std::string text) { return SshFailure::plain(SshFailure::Kind::CopyNotMade, std::move(text)); }

std::string error_text(const Error& error) { return platform::error_system_text(error); }

std::optional<SshFailure> key_check(const SshOptions& options)
{
    if (!options.identity)
        return std::nullopt;
    if (const Result<platform::EntryType> type = platform::followed_entry_type(*options.identity);
        type && *type != platform::EntryType::Directory)
        return std::nullopt;
    return copy_refused("the key " + options.identity->string() + " is not a file here");
}

std::optional<SshFailure> arguments_check(std::string_view host, std::string_view remote, const SshOptions& options,
                                          SshDestination& destination)
{
    auto parsed = ssh_destination_parse(host);
    if (!parsed)
        return copy_refused(parsed.error());
    destination = std::move(*parsed);
    if (auto bad = ssh_check_jump(options.jump))
        return copy_refused(*bad);
    if (auto bad = ssh_check_remote_path(remote))
        return copy_refused(*bad);
    return std::nullopt;
}

bool run_cut(const SshCaptured& run) { return run.timed_out || run.cancelled || run.dropped; }

// Without its start marker the script did not run. Exit status 255 is ssh's own failure (no
// connection, no authentication): that is a failed connection, not a host without a shell.
std::optional<SshFailure> connection_failure(const SshDestination& destination, const SshCaptured& run)
{
    if (run.exit_code != 255)
        return std::nullopt;
    return SshFailure::connection_failed(destination.text, ssh_stderr_tail(run.err), ssh_connection_kind_of(run.err));
}

std::string remote_command(std::string_view script) { return "sh -c " + sh_single_quote(script); }

std::string get_script(std::string_view remote)
{
    return "echo '" + std::string(SSH_COPY_MARKER) + "' >&2\n"
           "r=" + sh_remote_path_word(remote) + "\n"
           "if [ -d \"$r\" ]; then echo 'quarnel dir' >&2; cd \"$r\" || exit 1; exec tar -cf - .; fi\n"
           "if [ -e \"$r\" ] && [ ! -f \"$r\" ]; then echo \"quarnel: $r is not a regular file\" >&2; exit 1; fi\n"
           "exec < \"$r\" || exit 1\n"
           "m=$(stat -c %a \"$r\" 2>/dev/null || stat -f %Lp \"$r\" 2>/dev/null) || m=\n"
           "echo \"quarnel file $m\" >&2\n"
           "exec cat\n";
}

std::string put_dir_script(std::string_view remote)
{
    return "echo '" + std::string(SSH_COPY_MARKER) + "'\n"
           "r=" + sh_remote_path_word(remote) + "\n"
           "mkdir -p \"$r\" && cd \"$r\" && exec tar -xpf -\n";
}

std::string file_name_word(const fs::path& local)
{
    return sh_single_quote(text::utf8_lossy(local.filename().string()));
}

// The part of an upload's script that takes the bytes from its input into a temporary beside
// the path, checks their count and puts it in place with the path's mode kept; `r` is the path.
std::string put_write_body(uint64_t size)
{
    const std::string n = std::to_string(size);
    return "m=$(stat -c %a \"$r\" 2>/dev/null || stat -f %Lp \"$r\" 2>/dev/null) || m=\n"
           "[ -n \"$m\" ] || m=$(printf %o $((0644 & ~0$(umask))))\n"
           "t=$r.quarnel-$$\n"
           "if [ -L \"$r\" ] || ! (: > \"$t\") 2>/dev/null; then t=$r; fi\n"
           "cat > \"$t\" || { s=$?; [ \"$t\" = \"$r\" ] || rm -f \"$t\"; exit $s; }\n"
           "[ \"$(wc -c < \"$t\")\" -eq " + n + " ] || { [ \"$t\" = \"$r\" ] || rm -f \"$t\"; echo 'quarnel: the copy did not "
           "arrive whole and was not kept' >&2; exit 74; }\n"
           "chmod \"$m\" \"$t\" 2>/dev/null\n"
           "[ \"$t\" = \"$r\" ] || mv -f \"$t\" \"$r\" || { s=$?; rm -f \"$t\"; exit $s; }\n";
}

std::string put_write_script(std::string_view remote, const fs::path& local, uint64_t size)
{
    return "echo '" + std::string(SSH_COPY_MARKER) + "'\n"
           "r=" + sh_remote_path_word(remote) + "\n"
           "if [ -d \"$r\" ]; then r=${r%/}/" + file_name_word(local) + "; fi\n" + put_write_body(size);
}

// A large file in one connection: when a file of the same size is there the host says so, sends
// its SHA-256 and waits for one line, "send" (then the bytes) or anything else (it is the same and
// nothing is sent); otherwise it says it is ready and takes the bytes at once. `read` takes its
// line a byte at a time from a pipe, so none of the file's bytes are lost to it.
std::string put_checked_script(std::string_view remote, const fs::path& local, uint64_t size)
{
    return "echo '" + std::string(SSH_COPY_MARKER) + "'\n"
           "r=" + sh_remote_path_word(remote) + "\n"
           "if [ -d \"$r\" ]; then r=${r%/}/" + file_name_word(local) + "; fi\n"
           "if [ -f \"$r\" ] && [ ! -L \"$r\" ] && [ \"$(wc -c < \"$r\" 2>/dev/null | tr -d '[:space:]')\" = \"" +
           std::to_string(size) + "\" ]; then\n"
           "echo 'quarnel hashing'\n"
           "h=$(sha256sum \"$r\" 2>/dev/null || shasum -a 256 \"$r\" 2>/dev/null)\n"
           "echo \"quarnel hash ${h%% *}\"\n"
           "IFS= read -r go || exit 0\n"
           "[ \"$go\" = send ] || { echo 'quarnel same'; exit 0; }\n"
           "else echo 'quarnel ready'; fi\n" + put_write_body(size);
}

SshCallLimits limits_left(const SshCallLimits& limits, Clock::time_point start)
{
    SshCallLimits left = limits;
    left.time_limit = ssh_time_left(limits.time_limit, start);
    return left;
}

std::expected<SshCaptured, SshFailure> ssh_script_run(SshToolState& state, const SshDestination& destination,
                                                      std::string_view script, const SshOptions& options,
                                                      const SshStdinSource& input, const SshCallLimits& limits,
                                                      int stdout_fd = -1)
{
    auto request =
        ssh_command_build(state, destination, remote_command(script), options, limits.run_name, limits.cancelled);
    if (!request)
        return std::unexpected(request.error());
    request->stdout_fd = stdout_fd;
    return ssh_run_captured(std::move(*request), input, limits);
}

SshCopyAnswer scp_copy_run(SshToolState& state, const SshDestination& destination, const std::string& source,
                           const std::string& target, const SshOptions& options, const SshCallLimits& limits)
{
    const SshSettings& settings = ssh_settings_get(state);
    auto known_hosts = ssh_known_hosts_files(state, destination, options, limits.cancelled);
    if (!known_hosts)
        return std::unexpected(known_hosts.error());
    SshArgs args = {"-q", "-S", settings.ssh_program, "-o",
                    "ConnectTimeout=" + std::to_string(std::max<long long>(1, settings.connect_timeout.count()))};
    ssh_common_options(settings, args);
    if (options.jump)
        args.insert(args.end(), {"-o", "ProxyJump=" + *options.jump});
    if (options.identity)
        args.insert(args.end(), {"-i", options.identity->string(), "-o", "IdentitiesOnly=yes"});
    ssh_host_key_options(args, options.accept_new, *known_hosts);
    if (destination.port)
        args.insert(args.end(), {"-P", std::to_string(*destination.port)});
    args.insert(args.end(), {"--", source, target});
    auto request = ssh_child_command(settings.scp_program, args, limits.run_name);
    if (!request)
        return std::unexpected(request.error());
    auto ran = ssh_run_captured(std::move(*request), std::monostate{}, limits);
    if (!ran)
        return std::unexpected(ran.error());
    std::string err;
    for (size_t i = 0; i < ran->err.size(); ++i)
        if (!(ran->err[i] == '\r' && i + 1 < ran->err.size() && ran->err[i + 1] == '\n'))
            err += ran->err[i];
    ran->err = std::move(err);
    if (ran->exit_code == 255 && !run_cut(*ran))
        if (auto failed = connection_failure(destination, *ran))
            return std::unexpected(*failed);
    return SshCopied{std::move(*ran), {}};
}

// Removes the part file however the call ends.
struct PartFile {
    fs::path path;
    ~PartFile()
    {
        if (!path.empty())
            (void)platform::remove_file(path);
    }
};

// Reads the part file a 64 KiB buffer at a time for the unpacker.
struct BufferedSource {
    int fd = -1;
    std::array<char, 65536> buffer{};
    size_t at = 0;
    size_t end = 0;
    Result<size_t> read(std::span<char> into)
    {
        if (at == end) {
            auto got = QUARNEL_TRY(platform::read_some(fd, buffer));
            at = 0;
            end = got;
            if (got == 0)
                return size_t{0};
        }
        const size_t n = std::min(into.size(), end - at);
        std::memcpy(into.data(), buffer.data() + at, n);
        at += n;
        return n;
    }
};

SshCopyAnswer get_directory(const SshDestination& destination, SshCopied copied, const fs::path& part,
                            const fs::path& local, bool empty_dir_there, const ssh::TarWriteCheck& write_check)
{
    (void)destination;
    std::error_code ec;
    if (!empty_dir_there && fs::exists(fs::symlink_status(local, ec)))
        return std::unexpected(copy_refused("the local path " + local.string() +
                                       " is a file, and what the host has there is a directory: name another, or "
                                       "remove the file"));
    const fs::path work = copy_temp_sibling(local, "dir");
    platform::remove_tree(work);
    if (const Result<void> made = platform::create_directory(work, 0755); !made)
        return std::unexpected(not_made(work.string() + ": " + error_text(made.error())));
    bool keep = false;
    struct WorkCleanup {
        const fs::path& work;
        bool& keep;
        ~WorkCleanup()
        {
            if (!keep)
                platform::remove_tree(work);
        }
    } cleanup{work, keep};
    const Result<platform::Fd> owned = platform::open_file(part, {});
    if (!owned)
        return std::unexpected(not_made(error_text(owned.error())));
    BufferedSource source{owned->get()};
    const ssh::TarSource reader = [&](std::span<char> into) { return source.read(into); };
    auto stats = ssh::tar_unpack_from_host(reader, ssh::TarUnpackTarget{work, local, write_check});
    if (!stats) {
        switch (stats.error().kind) {
        case ssh::TarReadError::Kind::Refused:
            return std::unexpected(copy_refused(stats.error().text));
        case ssh::TarReadError::Kind::Failed:
            return std::unexpected(not_made(stats.error().text));
        case ssh::TarReadError::Kind::EndedEarly:
            return std::unexpected(not_made("the archive from the host ended early"));
        }
    }
    if (empty_dir_there)
        if (const Result<void> gone = platform::remove_empty_directory(local); !gone)
            return std::unexpected(not_made(local.string() + ": " + error_text(gone.error())));
    if (const Result<void> moved = platform::rename_replace(work, local); !moved)
        return std::unexpected(not_made(local.string() + ": " + error_text(moved.error())));
    keep = true;
    copied.note = ssh::tar_copy_summary(*stats);
    copied.run.sent = {};
    return copied;
}

// The up-to-date check of a large file: done (the host has it), upload, or fall back to scp.
enum class CheckVerdict { Done, Upload, FallBack };

} // namespace

CopyMarkers copy_markers_parse(std::string_view text)
{
    CopyMarkers markers;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.remove_suffix(1);
        if (bare == SSH_COPY_MARKER) {
            markers.started = true;
        } else if (bare == "quarnel dir") {
            markers.kind = CopyMarkers::Kind::Directory;
        } else if (bare == "quarnel same") {
            markers.same = true;
        } else if (bare == "quarnel ready" || bare == "quarnel hashing" || bare.starts_with("quarnel hash ")) {
            // an upload's own exchange with the host, not output
        } else if (bare.size() >= 12 && bare.starts_with("quarnel file")) {
            std::string_view bits = text::trim_ascii_white_space(bare.substr(12));
            if (bits.starts_with('+'))
                bits.remove_prefix(1);
            uint64_t value = 0;
            bool ok = !bits.empty();
            for (const char c : bits) {
                if (c < '0' || c > '7' || value > (UINT32_MAX >> 3)) {
                    ok = false;
                    break;
                }
                value = value * 8 + static_cast<unsigned>(c - '0');
            }
            ok = ok && value <= UINT32_MAX;
            markers.kind = ok ? CopyMarkers::Kind::FileBits : CopyMarkers::Kind::FileUnknownBits;
            markers.mode = ok ? static_cast<unsigned>(value & 0777) : 0;
        } else {
            markers.text.append(line);
        }
    }
    return markers;
}

std::string sh_remote_path_word(std::string_view remote)
{
    if (remote == "~")
        return "\"$HOME\"";
    if (remote.starts_with("~/"))
        return "\"$HOME\"/" + sh_single_quote(remote.substr(2));
    if (remote.starts_with('-'))
        return sh_single_quote("./" + std::string(remote));
    return sh_single_quote(remote);
}

std::optional<std::string> ssh_check_remote_path(std::string_view remote)
{
    bool bad = remote.empty();
    for (size_t i = 0; i < remote.size() && !bad; ++i) {
        const auto c = static_cast<unsigned char>(remote[i]);
        if (c < 0x20 || c == 0x7F)
            bad = true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        else if (c == 0xC2 && i + 1 < remote.size() && static_cast<unsigned char>(remote[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(remote[i + 1]) <= 0x9F)
            bad = true;
    }
    if (bad)
        return "the remote path is empty or holds a control character";
    return std::nullopt;
}

fs::path copy_temp_sibling(const fs::path& path, std::string_view tag)
{
    return path.parent_path() /
           (path.filename().string() + ".quarnel-" + std::to_string(platform::process_id()) + "." + std::string(tag));
}

std::string scp_remote_target(const SshDestination& destination, std::string_view remote)
{
    std::string target = destination.user ? *destination.user + "@" : std::string();
    target += destination.host.find(':') != std::string::npos ? "[" + destination.host + "]" : destination.host;
    return target + ":" + std::string(remote);
}

SshCopyAnswer ssh_get_run(SshToolState& state, std::string_view host, std::string_view remote, const fs::path& local,
                          const ssh::TarWriteCheck& write_check, const SshOptions& options,
                          const SshCallLimits& limits)
{
    SshDestination destination;
    if (auto bad = arguments_check(host, remote, options, destination))
        return std::unexpected(*bad);
    const std::string given = local.string();
    if (!local.is_absolute())
        return std::unexpected(copy_refused("the local path " + given + " is not absolute"));
    std::string trimmed = given;
    while (trimmed.size() > 1 && trimmed.ends_with('/'))
        trimmed.pop_back();
    const std::string last = fs::path(trimmed).filename().string();
    if (last == "." || last == "..")
        return std::unexpected(
            copy_refused("the local path " + given + " is no name of its own: name the file, or a new directory"));
    const bool want_dir = given.ends_with('/');
    fs::path path = trimmed;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        fs::path target = fs::canonical(path, ec);
        if (ec)
            return std::unexpected(copy_refused("the local path " + path.string() + " is a link to nothing"));
        path = target;
    }
    bool empty_dir_there = false;
    if (fs::is_directory(fs::status(path, ec))) {
        if (!want_dir)
            return std::unexpected(copy_refused("the local path " + path.string() +
                                           " is a directory: name the file itself, such as " + (path / "NAME").string() +
                                           "; a host's directory is copied to a path that ends with `/`"));
        fs::directory_iterator it(path, ec);
        if (ec || it != fs::directory_iterator())
            return std::unexpected(copy_refused("the local path " + path.string() +
                                           "/ is a directory that is not empty: a host's directory lands in a new or "
                                           "an empty one"));
        empty_dir_there = true;
    }
    // A single file replaces whatever the path names, so its final place is judged first too.
    if (!want_dir && write_check)
        if (auto no = write_check(path))
            return std::unexpected(copy_refused(path.string() + ": " + *no));
    const Clock::time_point start = Clock::now();
    if (auto bad = key_check(options))
        return std::unexpected(*bad);
    PartFile part{copy_temp_sibling(path, "part")};
    (void)platform::remove_file(part.path);
    Result<platform::Fd> opened = platform::open_file(part.path, {.access = platform::FileAccess::Write,
                                                                  .create = true,
                                                                  .exclusive = true,
                                                                  .follow_link = false,
                                                                  .mode = 0666});
    if (!opened) {
        const std::string why = error_text(opened.error());
        const fs::path shown = part.path;
        part.path.clear();
        return std::unexpected(not_made(shown.string() + ": " + why));
    }
    platform::Fd part_fd = std::move(*opened);
    const int fd = part_fd.get();
    auto ran = ssh_script_run(state, destination, get_script(remote), options, std::monostate{}, limits, fd);
    part_fd = platform::Fd();
    if (!ran)
        return std::unexpected(ran.error());
    CopyMarkers markers = copy_markers_parse(ran->err);
    ran->err = std::move(markers.text);
    if (!markers.started && !run_cut(*ran)) {
        if (auto failed = connection_failure(destination, *ran))
            return std::unexpected(*failed);
        if (want_dir)
            return std::unexpected(not_made(std::string(NO_SHELL)));
        if (write_check)
            if (auto no = write_check(path))
                return std::unexpected(copy_refused(path.string() + ": " + *no));
        return scp_copy_run(state, destination, scp_remote_target(destination, remote), path.string(), options,
                            limits_left(limits, start));
    }
    SshCopied copied{std::move(*ran), {}};
    if (copied.run.exit_code != 0)
        return copied;
    switch (markers.kind) {
    case CopyMarkers::Kind::Directory:
        if (!want_dir)
            return std::unexpected(copy_refused("what the host has there is a directory: to copy it, end the local path "
                                           "with `/`, as " + path.string() + "/"));
        return get_directory(destination, std::move(copied), part.path, path, empty_dir_there, write_check);
    case CopyMarkers::Kind::Nothing:
        return std::unexpected(not_made("the host's script ended without saying what it sent"));
    case CopyMarkers::Kind::FileBits:
    case CopyMarkers::Kind::FileUnknownBits:
        break;
    }
    const Result<platform::PathFacts> got = platform::path_facts(part.path, platform::FollowLinks::Yes);
    if (!got)
        return std::unexpected(not_made(part.path.string() + ": " + error_text(got.error())));
    if (want_dir)
        return std::unexpected(copy_refused(std::string(remote) + " is a file on the host and the local path " +
                                       path.string() + " is a directory: name the file itself, such as " +
                                       (path / "NAME").string()));
    if (write_check)
        if (auto no = write_check(path))
            return std::unexpected(copy_refused(path.string() + ": " + *no));
    if (const Result<void> moved = platform::rename_replace(part.path, path); !moved)
        return std::unexpected(not_made(path.string() + ": " + error_text(moved.error())));
    part.path.clear();
    copied.note = std::to_string(got->size) + " bytes";
    return copied;
}

namespace {

SshCopyAnswer put_dir_tar(SshToolState& state, const SshDestination& destination, const fs::path& local,
                          std::string_view remote, const SshOptions& options, const SshCallLimits& limits)
{
    if (auto bad = key_check(options))
        return std::unexpected(*bad);
    fs::path dir = local.string();
    auto ran = ssh_script_run(state, destination, put_dir_script(remote), options, SshStdinDirectory{dir}, limits);
    if (!ran)
        return std::unexpected(ran.error());
    CopyMarkers markers = copy_markers_parse(ran->out);
    ran->out = std::move(markers.text);
    if (!markers.started && !run_cut(*ran)) {
        if (auto failed = connection_failure(destination, *ran))
            return std::unexpected(*failed);
        return std::unexpected(not_made(std::string(NO_SHELL)));
    }
    SshCopied copied{std::move(*ran), {}};
    if (copied.run.writer_error) {
        // The host's tar takes an archive that stops at an entry's end as whole and says 0, so a
        // local reading error is the copy's failure whatever the host said.
        if (copied.run.writer_error->os_code() != EPIPE)
            return std::unexpected(not_made("reading " + local.string() + ": " + copied.run.writer_error->message() +
                                            " (the host may hold the part sent before it)"));
        return copied;
    }
    if (copied.run.exit_code == 0)
        copied.note = ssh::tar_copy_summary(copied.run.sent);
    return copied;
}

// The local file of an upload, opened for reading: the file whose read was judged, else an error
// that says a link changed between the check and the open.
Result<platform::Fd> open_judged_local(const fs::path& local)
{
    Result<platform::Fd> owned = platform::open_file(local, {.wait_on_pipe = false});
    if (!owned)
        return owned;
    if (FsResult<void> judged = opened_file_is_judged(local, *owned); !judged)
        return std::unexpected(Error(ErrorKind::Io, std::string(LINK_CHANGED_SINCE_CHECK_TEXT)));
    return owned;
}

// The file's SHA-256 as hex; nothing when it cannot be read or `stop` was set meanwhile.
std::optional<std::string> file_digest(const fs::path& local, const std::atomic<bool>& stop)
{
    const Result<platform::Fd> owned = open_judged_local(local);
    if (!owned || !platform::digests_available())
        return std::nullopt;
    const int fd = owned->get();
    platform::Sha256Stream digest;
    std::string buffer(65536, '\0');
    for (;;) {
        auto got = platform::read_some(fd, std::span<char>(buffer.data(), buffer.size()));
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break;
        if (stop.load(std::memory_order_relaxed))
            return std::nullopt;
        digest.update(std::string_view(buffer.data(), *got));
    }
    const platform::Sha256 sum = digest.finish();
    std::string hex;
    text::hex_append(hex, std::span<const uint8_t>(sum.data(), sum.size()));
    return hex;
}

// Sends the file's bytes into the pipe to the host's script; what did not arrive shows in the
// host's count check.
void put_bytes_send(const platform::Fd& pipe_end, const platform::Fd& file, uint64_t size)
{
    uint64_t sent = 0;
    while (sent < size) {
        const Result<size_t> n =
            platform::file_to_pipe(pipe_end, file, static_cast<size_t>(std::min<uint64_t>(size - sent, 1u << 20)));
        if (!n || *n == 0)
            break; // the far side stopped reading, or the file got shorter: the host's count check says so
        sent += *n;
    }
}

// A large file's upload in one connection (put_checked_script): the file's digest is taken only
// when the host has a file of its size, while the host takes that file's, and the bytes go only
// once the host has said it lacks them. What the
// host printed comes back as the run's output; `started` is false when the script never ran.
std::expected<SshCaptured, SshFailure> put_file_checked(SshToolState& state, const SshDestination& destination,
                                                        const SshOptions& options, const fs::path& local,
                                                        uint64_t size, std::string_view remote,
                                                        const SshCallLimits& limits)
{
    Result<platform::Fd> opened = open_judged_local(local);
    if (!opened)
        return std::unexpected(not_made(local.string() + ": " + error_text(opened.error())));
    const platform::Fd file = std::move(*opened);
    Result<platform::PipeEnds> to_host = platform::make_pipe();
    if (!to_host)
        return std::unexpected(not_made("a pipe: " + error_text(to_host.error())));
    platform::Fd to_read = std::move(to_host->read), to_write = std::move(to_host->write);
    platform::pipe_buffer_grow(to_write, 1 << 20); // fewer hand-overs to ssh; the default works too
    Result<platform::PipeEnds> from_host = platform::make_pipe();
    if (!from_host)
        return std::unexpected(not_made("a pipe: " + error_text(from_host.error())));
    platform::Fd from_read = std::move(from_host->read), from_write = std::move(from_host->write);

    std::optional<std::string> digest;
    std::atomic<bool> digest_unneeded{false};
    std::thread digester;
    std::expected<SshCaptured, SshFailure> ran = std::unexpected(not_made("the upload did not run"));
    std::thread runner([&] {
        ran = ssh_script_run(state, destination, put_checked_script(remote, local, size), options, to_read.get(),
                             limits, from_write.get());
        // The host's ends close with the child; these are the last others, so the reads below end.
        to_read = platform::Fd();
        from_write = platform::Fd();
    });

    std::string out;
    bool answered = false;
    std::array<char, 4096> buffer{};
    for (;;) {
        auto got = platform::read_some(from_read.get(), std::span<char>(buffer.data(), buffer.size()));
        if (!got || *got == 0)
            break;
        out.append(buffer.data(), *got);
        if (answered)
            continue;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string_view line = text::trim_ascii_white_space(std::string_view(out).substr(at, end - at));
            if (line == "quarnel hashing" && !digester.joinable()) {
                digester = std::thread([&digest, &local, &digest_unneeded] { digest = file_digest(local, digest_unneeded); });
                continue;
            }
            if (line == "quarnel ready") {
                put_bytes_send(to_write, file, size);
            } else if (line == "quarnel hash" || line.starts_with("quarnel hash ")) {
                // The line is trimmed: a host with no program to hash sends the word alone, and
                // then nothing can say the file is the same.
                if (digester.joinable())
                    digester.join();
                const std::string_view theirs = text::trim_ascii_white_space(line.substr(12));
                const bool same = digest && theirs == *digest;
                (void)platform::write_all(to_write.get(), same ? "same\n" : "send\n");
                if (!same)
                    put_bytes_send(to_write, file, size);
            } else {
                continue;
            }
            answered = true;
            to_write = platform::Fd(); // the end of the input
            break;
        }
    }
    to_write = platform::Fd();
    digest_unneeded = true;
    runner.join();
    if (digester.joinable())
        digester.join();
    if (ran)
        ran->out = std::move(out);
    return ran;
}

SshCopyAnswer put_file_stream(SshToolState& state, const SshDestination& destination, const SshOptions& options,
                              const fs::path& local, uint64_t size, std::string_view remote,
                              const SshCallLimits& limits)
{
    const Clock::time_point start = Clock::now();
    if (auto bad = key_check(options))
        return std::unexpected(*bad);
    bool fall_back = false;
    if (size >= COPY_HASH_MIN_SIZE) {
        auto ran = put_file_checked(state, destination, options, local, size, remote, limits_left(limits, start));
        if (!ran)
            return std::unexpected(ran.error());
        {
            CopyMarkers markers = copy_markers_parse(ran->out);
            ran->out = std::move(markers.text);
            if (markers.started && markers.same && ran->exit_code == 0)
                return SshCopied{std::move(*ran), std::to_string(size) + " bytes (already up to date)"};
            if (markers.started || run_cut(*ran)) {
                SshCopied copied{std::move(*ran), {}};
                if (copied.run.exit_code == 0)
                    copied.note = std::to_string(size) + " bytes";
                return copied;
            }
            if (auto failed = connection_failure(destination, *ran))
                return std::unexpected(*failed);
            if (auto bad = key_check(options))
                return std::unexpected(*bad);
        }
        fall_back = true;
    }
    if (!fall_back) {
        const Result<platform::Fd> owned = open_judged_local(local);
        if (!owned)
            return std::unexpected(not_made(local.string() + ": " + error_text(owned.error())));
        const int fd = owned->get();
        auto ran = ssh_script_run(state, destination, put_write_script(remote, local, size), options, fd,
                                  limits_left(limits, start));
        if (!ran)
            return std::unexpected(ran.error());
        CopyMarkers markers = copy_markers_parse(ran->out);
        ran->out = std::move(markers.text);
        if (markers.started || run_cut(*ran)) {
            SshCopied copied{std::move(*ran), {}};
            if (copied.run.exit_code == 0)
                copied.note = std::to_string(size) + " bytes";
            return copied;
        }
        if (auto failed = connection_failure(destination, *ran))
            return std::unexpected(*failed);
    }
    // scp reads the file by its name: the name still leads to the file judged as it starts.
    if (const Result<platform::Fd> still = open_judged_local(local); !still)
        return std::unexpected(not_made(local.string() + ": " + error_text(still.error())));
    return scp_copy_run(state, destination, local.string(), scp_remote_target(destination, remote), options,
                        limits_left(limits, start));
}

} // namespace

SshCopyAnswer ssh_put_run(SshToolState& state, std::string_view host, const fs::path& local, std::string_view remote,
                          const SshOptions& options, const SshCallLimits& limits)
{
    SshDestination destination;
    if (auto bad = arguments_check(host, remote, options, destination))
        return std::unexpected(*bad);
    const std::string given = local.string();
    if (!local.is_absolute())
        return std::unexpected(copy_refused("the local path " + given + " is not absolute"));
    const Result<platform::PathFacts> facts = platform::path_facts(local, platform::FollowLinks::Yes);
    // A named pipe or a device is neither: its open could wait for ever and it has no size to send.
    if (!facts || (facts->type != platform::EntryType::File && facts->type != platform::EntryType::Directory))
        return std::unexpected(copy_refused(given + " is not a file or a directory here"));
    if (facts->type != platform::EntryType::Directory)
        return put_file_stream(state, destination, options, local, facts->size, remote, limits);
    if (given.ends_with('/'))
        return put_dir_tar(state, destination, local, remote, options, limits);
    return std::unexpected(
        copy_refused(given + " is a directory: to copy it, end the local path with `/`, as " + given + "/"));
}

} // namespace quarnel::tools
