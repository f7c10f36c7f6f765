#include "tools/ssh/run_captured.h"

#include "platform/file.h"
#include "tools/shell/runner.h"
#include "tools/ssh/tar/tar_write.h"

#include <thread>

namespace quarnel::tools {

namespace {

constexpr size_t SSH_TAR_BUFFER = 65536;

std::string ssh_crlf_to_lf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

// Writes the directory's archive through a 64 KiB buffer, then the two zero blocks that end it.
Result<void> ssh_tar_feed(int fd, const std::filesystem::path& dir, ssh::TarStats& stats)
{
    std::string buffer;
    buffer.reserve(SSH_TAR_BUFFER);
    const ssh::TarSink sink = [&](std::string_view bytes) -> Result<void> {
        if (buffer.size() + bytes.size() > SSH_TAR_BUFFER) {
            QUARNEL_TRY(platform::write_all(fd, buffer));
            buffer.clear();
        }
        if (bytes.size() >= SSH_TAR_BUFFER)
            return platform::write_all(fd, bytes);
        buffer.append(bytes);
        return {};
    };
    QUARNEL_TRY(ssh::tar_write_dir(dir, "", sink, stats));
    buffer.append(2 * ssh::TAR_BLOCK, '\0');
    return platform::write_all(fd, buffer);
}

} // namespace

std::optional<std::chrono::milliseconds> ssh_time_left(const std::optional<std::chrono::milliseconds>& limit,
                                                      std::chrono::steady_clock::time_point since)
{
    if (!limit)
        return std::nullopt;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    return spent >= *limit ? std::chrono::milliseconds(0) : *limit - spent;
}

std::expected<SshCaptured, SshFailure> ssh_run_captured(platform::SpawnRequest request, const SshStdinSource& input,
                                                        const SshCallLimits& limits)
{
    const bool piped = std::holds_alternative<std::string>(input) || std::holds_alternative<SshStdinDirectory>(input);
    if (piped)
        request.stdin_mode = platform::ChildStdin::Pipe;
    else if (const int* fd = std::get_if<int>(&input))
        request.stdin_fd = *fd;
    auto child = platform::spawn_child_piped(request);
    if (!child)
        return std::unexpected(SshFailure::plain(
            SshFailure::Kind::ClientDidNotStart,
            request.program + ": " + child.error().message() + " (the OpenSSH client has to be installed)"));

    SshCaptured captured;
    std::thread writer;
    const std::string* bytes = std::get_if<std::string>(&input);
    if (bytes && limits.job) {
        // A run that may go on as a job returns when it is set aside, while a remote command that
        // does not read its input may leave the writer blocked until it ends: the writer then
        // owns its bytes and is not waited for.
        std::thread([bytes = *bytes, pipe = std::move(child->stdin_pipe)]() mutable {
            (void)platform::write_all(pipe.get(), bytes);
        }).detach();
    } else if (piped) {
        writer = std::thread([&captured, &input, pipe = std::move(child->stdin_pipe)]() mutable {
            if (const std::string* text = std::get_if<std::string>(&input)) {
                // The far side may stop reading: that shows in what the child did, not here.
                (void)platform::write_all(pipe.get(), *text);
            } else if (Result<void> fed = ssh_tar_feed(pipe.get(), std::get<SshStdinDirectory>(input).dir, captured.sent);
                       !fed) {
                captured.writer_error = fed.error();
            }
            pipe = platform::Fd(); // the end of the input
        });
    }
    RunLimits run_limits;
    if (limits.time_limit) {
        const auto ms = static_cast<uint64_t>(std::max<int64_t>(0, limits.time_limit->count()));
        run_limits.time_limit_secs = ms / 1000;
        run_limits.time_limit_nanos = static_cast<uint32_t>(ms % 1000) * 1'000'000;
    }
    run_limits.capture_cap = limits.output_cap;
    auto ran = child_run_captured(std::move(*child), run_limits, limits.cancelled, limits.job);
    if (writer.joinable())
        writer.join();
    if (!ran)
        return std::unexpected(SshFailure::plain(SshFailure::Kind::ClientDidNotStart, ran.error().message()));
    captured.out = std::move(ran->stdout_text);
    captured.err = std::move(ran->stderr_text);
    captured.exit_code = ran->exit_code;
    captured.timed_out = ran->timed_out;
    captured.cancelled = ran->interrupted;
    captured.truncated = ran->truncated;
    if (ran->moved_to_background && ran->job)
        captured.job = ran->job;
    if (captured.exit_code == 255)
        captured.err = ssh_crlf_to_lf(captured.err);
    return captured;
}

} // namespace quarnel::tools
