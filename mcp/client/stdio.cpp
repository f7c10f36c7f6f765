/*
 * Runs a child's three pipes on three detached threads and links them to the connection's holder
 * by queues: stdout lines come in through one, outgoing lines leave through another, and a third
 * tells when stderr has ended. State that both sides touch, such as the stderr tail and the
 * writer's failure, is held by shared_ptr and locked, so a thread may outlive the transport. When
 * the link breaks, the child's exit and its last stderr lines are joined into one reason.
 * Destroying a connection puts the child down before it releases the queues, and closes an HTTP
 * transport as well.
 */
#include "mcp/client/stdio.h"

#include "state/lang/lang.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/process_tree.h"
#include "platform/signals.h"
#include "platform/thread_start.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <thread>

namespace quarnel::mcp {

namespace {

using state::fill_placeholders;

constexpr size_t STDOUT_READ_BUFFER = 8192;
constexpr size_t STDERR_READ_SIZE = 1024;
// 512 KiB. The read buffers above lie on these stacks, so they have to stay well below this size.
constexpr size_t TRANSPORT_THREAD_STACK = 512u << 10;

// The body is a move-only function because it owns its pipe end and queue end. Nothing joins the
// thread; it ends when its pipe or its queue does.
void stdio_thread_start(std::move_only_function<void()> body)
{
    // Unnamed: one set per child, told apart by their server's process.
    if (Result<void> started = platform::thread_start_detached("", TRANSPORT_THREAD_STACK, std::move(body)); !started)
        fatal("an MCP stdio thread did not start: " + started.error().message());
}

// Cuts the byte stream into lines and pushes each without its line feed. `start` is where the
// current line begins, `scanned` the first byte not yet searched. With `ab`, a line feed and `cd`
// pending, `ab` is pushed, `cd` stays and `scanned` becomes 2, so the next search begins at the
// new bytes and a long line is not searched again at each read.
void stdout_reader_run(platform::Fd out, McpSender<std::string> inbound, std::shared_ptr<McpStderrTail> tail)
{
    std::string pending;
    std::array<char, STDOUT_READ_BUFFER> buffer;
    size_t scanned = 0;
    bool over = false;
    // Each turn reads one buffer; the child's output bounds the turns.
    for (;;) {
        Result<size_t> got = platform::read_some(out.get(), buffer);
        // A failed read counts as the end of output. A last line without a line feed is still
        // delivered, as when a server writes its answer and exits.
        if (!got || *got == 0) {
            if (!pending.empty() && pending.size() <= MCP_STDOUT_LINE_MAX)
                inbound.push(text::utf8_lossy(pending));
            else if (!pending.empty())
                over = true;
            break;
        }
        pending.append(buffer.data(), *got);
        bool gone = false;
        size_t start = 0;
        for (;;) {
            const size_t feed = pending.find('\n', scanned);
            if (feed == std::string::npos)
                break;
            // The length is taken without the line feed, so a line of exactly the limit still
            // passes.
            if (feed - start > MCP_STDOUT_LINE_MAX) {
                over = true;
                break;
            }
            // Converted a whole line at a time: a character split between two reads is complete
            // again by now, where converting each buffer would damage it.
            if (!inbound.push(text::utf8_lossy(std::string_view(pending).substr(start, feed - start)))) {
                gone = true;
                break;
            }
            start = feed + 1;
            scanned = start;
        }
        if (over || gone)
            break;
        pending.erase(0, start);
        scanned = pending.size();
        // Bounds the memory for a line that has not ended. A child that sends no line feed can
        // make `pending` hold at most the limit plus one read buffer.
        if (pending.size() > MCP_STDOUT_LINE_MAX) {
            over = true;
            break;
        }
    }
    // The note goes into the stderr tail because mcp_link_failure_reason quotes from there. Its
    // leading line feed separates it from a stderr line still being written; 8,388,608 >> 20
    // prints as 8.
    if (over) {
        const std::lock_guard hold(tail->lock);
        tail->bytes += fill_placeholders("\na line of stdout past {} MiB\n", {std::to_string(MCP_STDOUT_LINE_MAX >> 20)});
    }
    // Closing the pipe and dropping the sender tell the connection that nothing more comes.
}

// Reads to the end although just a tail is kept: if nobody emptied the pipe, it would fill up and
// the child would block while writing to stderr.
void stderr_reader_run(platform::Fd err, std::shared_ptr<McpStderrTail> tail, McpSender<char> end)
{
    std::array<char, STDERR_READ_SIZE> buffer;
    for (;;) {
        Result<size_t> got = platform::read_some(err.get(), buffer);
        if (!got || *got == 0)
            break;
        const std::lock_guard hold(tail->lock);
        tail->bytes.append(buffer.data(), *got);
        // Looked for before the cut below, which may remove that very line. The text is copied,
        // since the view points into the bytes about to be erased.
        if (tail->first_error.empty())
            if (std::optional<std::string_view> line = mcp_first_error_line(tail->bytes))
                tail->first_error = std::string(*line);
        mcp_stderr_tail_cut(tail->bytes);
    }
    // Nothing is pushed; the release itself is the signal that mcp_link_failure_reason waits for.
    end.release();
}

// Waits without a deadline for the next line and ends when the queue does or when a write fails.
void stdin_writer_run(platform::Fd in, McpReceiver<std::string> lines, std::shared_ptr<McpWriterState> state)
{
    std::string line;
    while (lines.pop(line, std::nullopt) == McpMessageQueue<std::string>::Wait::Item) {
        Result<void> wrote = platform::write_all(in.get(), line);
        // Subtracted after the write, failed or not, so the count includes the line being written.
        // The size matches what mcp_stdio_send added, line feed included.
        state->queued.fetch_sub(line.size());
        if (!wrote) {
            // Stored before the queue is released below, so that a sender whose push is then
            // refused finds the text.
            const std::lock_guard hold(state->lock);
            state->failure = wrote.error().message();
            break;
        }
    }
    // Lines still queued are dropped, waiting senders fail, and the child reads end of input.
    lines.release();
}

// A signal takes precedence over an exit code.
std::string child_exit_text(const platform::ChildExit& exit)
{
    if (exit.signal)
        return fill_placeholders("killed by signal {}", {std::to_string(*exit.signal)});
    const int code = exit.code.value_or(0);
    return fill_placeholders("exit code: {}", {std::to_string(code)});
}

} // namespace

// Matches `error` anywhere in the line and in any case, so `0 errors` counts too. The result is a
// view into `text` and lives no longer than that text.
std::optional<std::string_view> mcp_first_error_line(std::string_view text)
{
    size_t from = 0;
    // Complete lines only: a line still being written is looked at when it ends.
    for (size_t end = text.find('\n'); end != std::string_view::npos; from = end + 1, end = text.find('\n', from)) {
        const std::string_view line = text::trim_unicode_white_space(text.substr(from, end - from));
        if (text::ascii_lower(line).find("error") != std::string::npos)
            return line;
    }
    return std::nullopt;
}

// Cutting to half the limit keeps the erase from running at every read once the tail is full. Of
// 5000 bytes the first 2952 go, then the rest of the line the cut fell into; without a line feed
// the 2048 bytes stay as they are.
void mcp_stderr_tail_cut(std::string& tail)
{
    if (tail.size() <= MCP_STDERR_TAIL_MAX)
        return;
    tail.erase(0, tail.size() - MCP_STDERR_TAIL_KEEP);
    const size_t feed = tail.find('\n');
    if (feed != std::string::npos)
        tail.erase(0, feed + 1);
}

McpStdioTransport mcp_stdio_transport_start(platform::ChildProcess child)
{
    // A write to a child that died must fail with EPIPE, never end the program.
    platform::sigpipe_ignore();
    McpStdioTransport transport;
    transport.child = std::make_shared<McpChildSlot>();
    transport.child->pid = child.pid;
    transport.writer_state = std::make_shared<McpWriterState>();
    transport.stderr_tail = std::make_shared<McpStderrTail>();
    // One end of each queue stays in the transport and the other moves into a thread, so either
    // side can end the link by releasing its end.
    auto [inbound_sender, inbound] = mcp_queue_new<std::string>();
    auto [writer, writer_lines] = mcp_queue_new<std::string>();
    auto [end_sender, end] = mcp_queue_new<char>();
    transport.inbound = std::move(inbound);
    transport.writer = std::move(writer);
    transport.stderr_end = std::move(end);
    stdio_thread_start([out = std::move(child.stdout_pipe), sender = std::move(inbound_sender),
                        tail = transport.stderr_tail]() mutable {
        stdout_reader_run(std::move(out), std::move(sender), std::move(tail));
    });
    stdio_thread_start([err = std::move(child.stderr_pipe), tail = transport.stderr_tail,
                        signal = std::move(end_sender)]() mutable {
        stderr_reader_run(std::move(err), std::move(tail), std::move(signal));
    });
    stdio_thread_start([in = std::move(child.stdin_pipe), lines = std::move(writer_lines),
                        state = transport.writer_state]() mutable {
        stdin_writer_run(std::move(in), std::move(lines), std::move(state));
    });
    return transport;
}

std::optional<std::string> mcp_stdio_writer_failure(McpStdioTransport& transport)
{
    const std::lock_guard hold(transport.writer_state->lock);
    return transport.writer_state->failure;
}

// Success means that the line is queued, not written; a write that fails later is reported by a
// following send.
std::optional<McpError> mcp_stdio_send(McpStdioTransport& transport, std::string_view message)
{
    if (std::optional<std::string> failure = mcp_stdio_writer_failure(transport))
        return mcp_error(McpErrorKind::LinkBroke, *failure + "; " + mcp_link_failure_reason(transport));
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message).push_back('\n');
    const uint64_t size = line.size();
    // Added before the push, because the writer may take the line and subtract its size at once,
    // and the unsigned count must not drop below zero. Each refusal below takes the size back.
    const uint64_t before = transport.writer_state->queued.fetch_add(size);
    // With 10 MiB waiting, a 7 MiB line is refused. The message gives the bytes that waited before
    // this line.
    if (before != 0 && before + size > MCP_STDIN_QUEUED_MAX) {
        transport.writer_state->queued.fetch_sub(size);
        return mcp_error(McpErrorKind::LinkBroke,
                         fill_placeholders("the server does not read its input: {} bytes are waiting", {std::to_string(before)}));
    }
    // The fallback text is for a writer that ended without recording a failure.
    if (!transport.writer.push(std::move(line))) {
        transport.writer_state->queued.fetch_sub(size);
        const std::string failure = mcp_stdio_writer_failure(transport).value_or("the writer ended");
        return mcp_error(McpErrorKind::LinkBroke, failure + "; " + mcp_link_failure_reason(transport));
    }
    return std::nullopt;
}

// Polls every 10 ms, because a pipe can close shortly before the process itself has ended. The
// slot's lock is dropped during each sleep, so that mcp_put_down_children can take the pid
// meanwhile.
std::string mcp_link_failure_reason(McpStdioTransport& transport)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 200ms;
    std::string reason;
    for (;;) {
        {
            McpChildSlot& slot = *transport.child;
            const std::lock_guard hold(slot.lock);
            // An empty pid means that mcp_put_down_children already took the child.
            if (!slot.pid) {
                reason = "the server was put down";
                break;
            }
            // A wait that succeeds uses up the child's exit status, so it is kept in the slot:
            // later calls read it there, and the put-down knows not to wait again.
            if (!slot.ended)
                if (Result<std::optional<platform::ChildExit>> fate = platform::child_try_wait(*slot.pid); fate && *fate)
                    slot.ended = **fate;
            if (slot.ended) {
                reason = "the server ended (" + child_exit_text(*slot.ended) + ")";
                break;
            }
        }
        // The child still runs at the deadline, so all that is known is that its output ended.
        if (std::chrono::steady_clock::now() >= deadline) {
            reason = "the server closed its output";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    char nothing = 0;
    // Returns when the stderr reader releases its end or after 200 ms, to give the child's last
    // words time to arrive.
    transport.stderr_end.pop(nothing, 200ms);
    std::string tail;
    std::string first_error;
    {
        const std::lock_guard hold(transport.stderr_tail->lock);
        tail = text::utf8_lossy(transport.stderr_tail->bytes);
        first_error = text::utf8_lossy(transport.stderr_tail->first_error);
        if (first_error.empty())
            if (std::optional<std::string_view> line = mcp_first_error_line(tail + "\n"))
                first_error = std::string(*line);
    }
    // These views point into `tail`, which must stay unchanged until the lines are joined.
    std::vector<std::string_view> kept;
    size_t from = 0;
    while (from < tail.size()) {
        size_t end = tail.find('\n', from);
        if (end == std::string::npos)
            end = tail.size();
        std::string_view line = std::string_view(tail).substr(from, end - from);
        from = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!text::trim_unicode_white_space(line).empty())
            kept.push_back(line);
    }
    if (kept.empty())
        return reason;
    // With five lines kept, `first` is 2 and the lines at 2, 3 and 4 are shown.
    const size_t first = kept.size() > 3 ? kept.size() - 3 : 0;
    std::string said;
    // The line that names the error leads when the last lines do not hold it.
    bool shown = first_error.empty();
    for (size_t i = first; i < kept.size() && !shown; ++i)
        shown = text::trim_unicode_white_space(kept[i]) == first_error;
    // An error line directly before the shown ones joins with a plain ` / `; otherwise the
    // ellipsis marks that lines between were left out or are no longer in the tail.
    if (!shown)
        said += first_error + (first > 0 && text::trim_unicode_white_space(kept[first - 1]) == first_error ? " / " : " / … / ");
    for (size_t i = first; i < kept.size(); ++i) {
        if (i > first)
            said += " / ";
        said += kept[i];
    }
    return reason + "; it said: " + said;
}

// Null for an HTTP connection; mcp_put_down_children skips such entries.
std::shared_ptr<McpChildSlot> mcp_connection_child(const McpConnection& connection)
{
    if (const auto* stdio = std::get_if<McpStdioTransport>(&connection.transport))
        return stdio->child;
    return nullptr;
}

// Takes each pid out of its slot under the lock, so a second call for the same child, such as the
// destructor's after a group put-down, finds none and cannot hit a process that got the number
// later. All children are killed before the first wait, so their endings overlap instead of adding
// up.
void mcp_put_down_children(const std::vector<std::shared_ptr<McpChildSlot>>& children)
{
    struct Taken {
        uint32_t pid;
        bool reaped;
    };
    std::vector<Taken> taken;
    for (const std::shared_ptr<McpChildSlot>& slot : children) {
        if (!slot)
            continue;
        const std::lock_guard hold(slot->lock);
        if (!slot->pid)
            continue;
        taken.push_back({*slot->pid, slot->ended.has_value()});
        slot->pid.reset();
    }
    for (const Taken& child : taken) {
        platform::kill_process_tree_by_pid(child.pid);
        platform::release_process_job_object(child.pid);
        // A child whose exit was already collected needs neither this kill nor the wait below.
        if (!child.reaped)
            platform::kill_process(child.pid);
    }
    for (const Taken& child : taken)
        if (!child.reaped)
            (void)platform::child_wait(child.pid);
}

McpConnection::~McpConnection()
{
    if (auto* stdio = std::get_if<McpStdioTransport>(&transport)) {
        if (stdio->child)
            mcp_put_down_children({stdio->child});
        stdio->inbound.release();
        stdio->writer.release();
    } else if (auto* http = std::get_if<McpHttpTransport>(&transport)) {
        // A request still running is stopped; then the worker ends the server's session, and
        // the end waits a little for that, so that a program ending now still sends it.
        if (http->last_stop)
            http->last_stop->store(true);
        http->inbound.release();
        http->work.release();
        // Limited to four seconds, so that a server that does not answer can't hold up the
        // program's end for longer.
        if (http->end)
            (void)http->end->wait(std::chrono::seconds(4));
    }
}

} // namespace quarnel::mcp
