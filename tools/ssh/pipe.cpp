#include "tools/ssh/pipe.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/process_tree.h"
#include "text/packed_rows.h"
#include "text/utf8.h"
#include "tools/shell/output_capture.h"
#include "tools/ssh/child_command.h"

#include <array>
#include <atomic>
#include <charconv>
#include <thread>

namespace quarnel::tools {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<uint64_t> g_marker_counter{0};

struct ReaderResult {
    std::string output;
    bool found = false;
    int32_t status = 0;
    bool cut = false;
};

// A stream cut at its cap says so where it was cut, within the cap: the bytes after it are gone,
// and nothing else would tell the reader that the output did not end there.
void pipe_reader_mark_cut(uint64_t cap, ReaderResult& result)
{
    if (!result.cut)
        return;
    if (cap > PLAIN_TRUNCATION_NOTE.size() && result.output.size() > cap - PLAIN_TRUNCATION_NOTE.size())
        result.output.resize(text::utf8_floor_boundary(result.output, cap - PLAIN_TRUNCATION_NOTE.size()));
    result.output += PLAIN_TRUNCATION_NOTE;
}

// Reads one stream until its marker (or its end), keeping at most `cap` bytes of output.
void pipe_reader_run(int fd, const std::string& pattern, bool with_status, uint64_t cap, ReaderResult& result)
{
    std::string window;
    const auto keep = [&](std::string_view bytes) {
        const uint64_t room = cap == 0 ? bytes.size() : (result.output.size() < cap ? cap - result.output.size() : 0);
        if (bytes.size() > room)
            result.cut = true;
        result.output.append(bytes.substr(0, std::min<uint64_t>(room, bytes.size())));
    };
    std::array<char, 4096> buffer{};
    for (;;) {
        auto got = platform::read_some(fd, buffer);
        if (!got || *got == 0)
            break;
        window.append(buffer.data(), *got);
        if (const auto match = pipe_marker_find(window, pattern, with_status)) {
            keep(std::string_view(window).substr(0, match->position));
            result.found = true;
            result.status = match->status;
            pipe_reader_mark_cut(cap, result);
            return;
        }
        const size_t hold = pattern.size() + 24;
        if (window.size() > hold) {
            keep(std::string_view(window).substr(0, window.size() - hold));
            window.erase(0, window.size() - hold);
        }
    }
    keep(window);
    pipe_reader_mark_cut(cap, result);
}

struct ExchangeResult {
    std::string out;
    std::string err;
    std::optional<int32_t> exit_code;
    bool timed_out = false;
    bool cancelled = false;
    bool truncated = false;
    bool usable = false;
};

std::string pipe_text(std::string bytes)
{
    return text::utf8_is_valid(bytes) ? bytes : text::utf8_lossy(bytes);
}

ExchangeResult ssh_pipe_exchange(PipeChild& child, std::string_view command, const std::optional<std::string>& stdin_text,
                                 std::optional<Clock::time_point> deadline, uint64_t cap,
                                 const std::function<bool()>& cancelled)
{
    ExchangeResult result;
    const std::string marker = pipe_marker_next(command, stdin_text);
    const std::string script = pipe_exchange_script(command, stdin_text, marker);
    if (!platform::write_all(child.process.stdin_pipe.get(), script)) {
        platform::kill_child_tree_and_wait(child.process);
        result.err = "ssh " + child.destination + ": connection dropped";
        result.exit_code = 255;
        return result;
    }
    const std::string pattern = "\n" + marker;
    ReaderResult out;
    ReaderResult err;
    std::atomic<int> running{2};
    std::thread out_reader([&] {
        pipe_reader_run(child.process.stdout_pipe.get(), pattern, true, cap, out);
        running.fetch_sub(1);
    });
    std::thread err_reader([&] {
        pipe_reader_run(child.process.stderr_pipe.get(), pattern, false, cap, err);
        running.fetch_sub(1);
    });
    const auto start = Clock::now();
    while (running.load() > 0) {
        if (cancelled && cancelled())
            result.cancelled = true;
        else if (deadline && Clock::now() >= *deadline)
            result.timed_out = true;
        if (result.cancelled || result.timed_out) {
            // Its tree ends, so both streams reach their end and the readers finish.
            platform::kill_child_tree_and_wait(child.process);
            break;
        }
        const auto waited = Clock::now() - start;
        std::this_thread::sleep_for(waited < 100ms ? Clock::duration(1ms)
                                                   : std::min<Clock::duration>(waited / 100, 20ms));
    }
    out_reader.join();
    err_reader.join();
    result.usable = !result.cancelled && !result.timed_out && out.found && err.found;
    if (result.usable) {
        child.last_use = Clock::now();
        result.exit_code = out.status;
    } else {
        child.process.stdout_pipe = platform::Fd();
        child.process.stderr_pipe = platform::Fd();
        platform::kill_child_tree_and_wait(child.process);
        if (!result.cancelled && !result.timed_out)
            result.exit_code = 255;
    }
    result.truncated = out.cut || err.cut;
    result.out = pipe_text(std::move(out.output));
    result.err = pipe_text(std::move(err.output));
    return result;
}

std::string crlf_to_lf(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

std::optional<SshFailure> ssh_key_check(const SshOptions& options)
{
    if (!options.identity)
        return std::nullopt;
    if (const Result<platform::EntryType> type = platform::followed_entry_type(*options.identity);
        type && *type != platform::EntryType::Directory)
        return std::nullopt;
    return SshFailure::plain(SshFailure::Kind::Refused, "the key " + options.identity->string() + " is not a file here");
}

// Opens a kept child for the key: the `ssh` running `sh -s`, and a handshake that proves it.
std::expected<PipeChild, SshFailure> ssh_pipe_open(SshToolState& state, const SshDestination& destination,
                                                   const SshOptions& options, const SshCallLimits& limits,
                                                   Clock::time_point start)
{
    if (auto refused = ssh_key_check(options))
        return std::unexpected(*refused);
    auto request = ssh_command_build(state, destination, "sh -s", options, limits.run_name, limits.cancelled);
    if (!request)
        return std::unexpected(request.error());
    request->stdin_mode = platform::ChildStdin::Pipe;
    auto process = platform::spawn_child_piped(*request);
    if (!process)
        return std::unexpected(SshFailure::plain(
            SshFailure::Kind::ClientDidNotStart,
            request->program + ": " + process.error().message() + " (the OpenSSH client has to be installed)"));
    platform::assign_process_to_kill_job(process->pid);
    PipeChild child{std::move(*process), destination.text, Clock::now()};
    const SshSettings& settings = ssh_settings_get(state);
    Clock::time_point deadline = Clock::now() + settings.connect_timeout + 15s;
    if (limits.time_limit)
        deadline = std::min(deadline, start + *limits.time_limit);
    ExchangeResult hello = ssh_pipe_exchange(child, ":", std::nullopt, deadline, 8192, limits.cancelled);
    if (hello.usable && hello.exit_code == 0)
        return child;
    if (child.process.pid != 0 && !child.process.reaped)
        platform::kill_child_tree_and_wait(child.process);
    const std::string err = crlf_to_lf(hello.err);
    const SshConnectionKind kind = hello.cancelled  ? SshConnectionKind::Cancelled
                                   : hello.timed_out ? SshConnectionKind::TimedOut
                                                     : ssh_connection_kind_of(err);
    return std::unexpected(SshFailure::connection_failed(destination.text, ssh_stderr_tail(err), kind));
}

} // namespace

std::string sh_single_quote(std::string_view text)
{
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

SshConnectionKind ssh_connection_kind_of(std::string_view err)
{
    static constexpr auto each_phrases_text = [](auto& row, auto&& text) { text(row.first); };
    static constexpr auto PHRASES_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, SshConnectionKind>>({
                {"HOST IDENTIFICATION HAS CHANGED", SshConnectionKind::HostKeyChanged},
                {"Host key verification failed", SshConnectionKind::HostKeyUnknown},
                {"Permission denied", SshConnectionKind::AuthRefused},
                {"Too many authentication failures", SshConnectionKind::AuthRefused},
                {"No more authentication methods", SshConnectionKind::AuthRefused},
                {"Could not resolve hostname", SshConnectionKind::Unreachable},
                {"Connection refused", SshConnectionKind::Unreachable},
                {"No route to host", SshConnectionKind::Unreachable},
                {"Network is unreachable", SshConnectionKind::Unreachable},
                {"Connection timed out", SshConnectionKind::TimedOut},
                {"Operation timed out", SshConnectionKind::TimedOut},
                {"Connection closed by", SshConnectionKind::Unreachable},
                {"Connection reset by", SshConnectionKind::Unreachable},
            });
        },
        each_phrases_text);
    static constexpr text::RowsView<text::packed_rows<PHRASES_PACKED, decltype(each_phrases_text)>> PHRASES{};
    for (const auto& [phrase, kind] : PHRASES)
        if (err.find(phrase) != std::string_view::npos)
            return kind;
    return SshConnectionKind::Other;
}

std::optional<PipeMarkerMatch> pipe_marker_find(std::string_view window, std::string_view pattern, bool with_status)
{
    for (size_t at = window.find(pattern); at != std::string_view::npos; at = window.find(pattern, at + 1)) {
        std::string_view rest = window.substr(at + pattern.size());
        PipeMarkerMatch match{at, 0};
        if (with_status) {
            if (!rest.starts_with(':'))
                continue;
            rest.remove_prefix(1);
            size_t digits = 0;
            if (!rest.empty() && (rest[0] == '-' || rest[0] == '+'))
                digits = 1;
            const size_t first = digits;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
                ++digits;
            if (digits == first)
                continue;
            std::string_view number = rest.substr(rest[0] == '+' ? 1 : 0, digits - (rest[0] == '+' ? 1 : 0));
            const auto parsed = std::from_chars(number.data(), number.data() + number.size(), match.status);
            if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
                continue;
            rest.remove_prefix(digits);
        }
        if (rest.starts_with("\n") || rest.starts_with("\r\n"))
            return match;
    }
    return std::nullopt;
}

std::string pipe_marker_next(std::string_view command, const std::optional<std::string>& stdin_text)
{
    for (;;) {
        const uint64_t n = g_marker_counter.fetch_add(1) + 1;
        std::string marker = "__QUARNEL_PIPE_" + std::to_string(platform::process_id()) + "_" + std::to_string(n) + "__";
        if (command.find(marker) == std::string_view::npos &&
            (!stdin_text || stdin_text->find(marker) == std::string::npos))
            return marker;
    }
}

std::string pipe_exchange_script(std::string_view command, const std::optional<std::string>& stdin_text,
                                 std::string_view marker)
{
    std::string script;
    if (stdin_text && !stdin_text->empty())
        script = "printf '%s' " + sh_single_quote(*stdin_text) + " | sh -c " + sh_single_quote(command);
    else
        script = "sh -c " + sh_single_quote(command) + " </dev/null";
    script += "\n_quarnel_ec=$?\n";
    script += "printf '\\n" + std::string(marker) + ":%d\\n' \"$_quarnel_ec\"\n";
    script += "printf '\\n" + std::string(marker) + "\\n' >&2\n";
    return script;
}

PipeRunAnswer ssh_pipe_run(SshToolState& state, const SshDestination& destination, std::string_view command,
                           const std::optional<std::string>& stdin_text, const SshOptions& options,
                           const SshCallLimits& limits)
{
    const std::optional<std::string> key =
        options.identity ? std::optional<std::string>(options.identity->string()) : std::nullopt;
    const std::string pipe_key = ssh_pipe_key(destination.text, options.jump, key);
    std::shared_ptr<KeptPipe> pipe;
    {
        const std::lock_guard guard(state.kept.lock);
        auto& slot = state.kept.entries[pipe_key];
        if (!slot)
            slot = std::make_shared<KeptPipe>();
        pipe = slot;
    }
    std::unique_lock held(pipe->lock, std::try_to_lock);
    if (!held.owns_lock())
        return PipeNotTaken{};
    const Clock::time_point start = Clock::now();
    const SshSettings& settings = ssh_settings_get(state);
    bool reopened = false;
    const bool alive = pipe->child && Clock::now() - pipe->child->last_use < settings.kept_idle_limit && [&] {
        auto exited = platform::child_try_wait(pipe->child->process.pid);
        if (exited && exited->has_value())
            pipe->child->process.reaped = true;
        return exited && !exited->has_value();
    }();
    if (!alive) {
        if (pipe->child) {
            ssh_connection_close(pipe->child->process);
            pipe->child.reset();
        }
        auto opened = ssh_pipe_open(state, destination, options, limits, start);
        if (!opened)
            return opened.error();
        pipe->child = std::move(*opened);
        reopened = pipe->opened_before;
        pipe->opened_before = true;
    }
    std::optional<Clock::time_point> deadline;
    if (limits.time_limit)
        deadline = start + *limits.time_limit;
    ExchangeResult ran = ssh_pipe_exchange(*pipe->child, command, stdin_text, deadline, limits.output_cap,
                                           limits.cancelled);
    SshCaptured captured;
    captured.reopened = reopened;
    if (!ran.usable) {
        pipe->child.reset();
        captured.dropped = !ran.timed_out && !ran.cancelled;
        if (ran.exit_code == 255)
            ran.err = crlf_to_lf(ran.err);
    }
    captured.out = std::move(ran.out);
    captured.err = std::move(ran.err);
    captured.exit_code = ran.exit_code;
    captured.timed_out = ran.timed_out;
    captured.cancelled = ran.cancelled;
    captured.truncated = ran.truncated;
    return captured;
}

} // namespace quarnel::tools
