// rpc/serve/streams.h: the two streams of `--rpc`, each behind its own mutex held for one line:
// the input (requests, and the client's answers while an asker waits) and the output (responses,
// notifications and the server's own requests). Shared by the serve loop, the progress sinks on
// the agent's threads and the askers; any thread.
#pragma once

#include "session/interrupt.h"
#include "platform/error.h"
#include "platform/wait_fds.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace quarnel::rpc {

// A request line longer than this is answered with a parse error, the rest of it skipped.
inline constexpr size_t RPC_LINE_MAX = 64u << 20;

// One line read: the bytes taken from the input (0 at its end) and, for a line that cannot hold a
// request (not UTF-8, too long), the parse error's text; such a line is left out of the buffer.
struct RpcLineRead {
    size_t bytes = 0;
    std::optional<std::string_view> fault;
};

// An answer the client sent to one of the server's requests: its `result`, or none when it carried
// an `error`.
using RpcAnswer = std::optional<std::string>;

class RpcInput {
public:
    // `on_end`, when given, is raised once the input ends, so that a turn still running is cancelled.
    explicit RpcInput(session::InterruptibleStdin& reader, session::CancelFlag on_end = {})
        : m_reader(&reader), m_on_end(std::move(on_end))
    {
    }
    int fd() const { return m_reader->fd(); }
    const session::CancelFlag& on_end() const { return m_on_end; }
    // Whether the input has ended with nothing of it left unread, the server's own buffer
    // included; false also when it cannot tell now (another thread is reading a line).
    bool ended_unread();

private:
    friend class RpcAnswerWait;

    Result<RpcLineRead> read_line_locked(std::string& line);
    // After the read lock was let go: wakes the askers waiting for their turn to read.
    void wake_waiters();

    std::mutex m_lock; // held for one line
    session::InterruptibleStdin* m_reader;
    session::CancelFlag m_on_end;
    // The server's requests whose answers are awaited, and answers read by one asker for another,
    // under their own short lock. Two askers can wait at once (a question during a permission ask),
    // and an asker can wait while the serve loop reads (a background subagent's question between
    // requests); whoever reads a line hands an answer that is not its own to its owner instead of
    // dropping it, and a waiting asker wakes when its answer was kept or the input is free to read.
    std::mutex m_board_lock;
    std::condition_variable m_board_changed;
    std::set<std::string> m_waiting;
    std::map<std::string, RpcAnswer> m_answers;
};

class RpcOutput {
public:
    // `on_fail`, when given, is raised by the first write that fails, so that a turn still running
    // is cancelled: nobody sees its progress or answers its questions any more.
    explicit RpcOutput(int fd = 1, session::CancelFlag on_fail = {}) : m_fd(fd), m_on_fail(std::move(on_fail)) {}

private:
    friend Result<void> rpc_write_line(RpcOutput& output, std::string_view text);

    std::mutex m_lock;
    int m_fd;
    session::CancelFlag m_on_fail;
};

// Writes the text and one line feed as one unit under the output mutex; a failure raises the
// output's flag.
Result<void> rpc_write_line(RpcOutput& output, std::string_view text);

struct RpcStreams {
    std::shared_ptr<RpcInput> input;
    std::shared_ptr<RpcOutput> output;
};

// While it lives, a thread waits on the input's descriptor without reading it; when the input has
// ended with nothing left to read (a pipe's or socket's writer closed it, a file was read to its
// end), it raises the input's end flag, so that the running turn is cancelled as a stop signal
// would cancel it. Nothing without a flag. `input` outlives the watch.
class RpcEndWatch {
public:
    explicit RpcEndWatch(RpcInput& input);
    ~RpcEndWatch();
    RpcEndWatch(const RpcEndWatch&) = delete;
    RpcEndWatch& operator=(const RpcEndWatch&) = delete;

private:
    std::optional<platform::WakeFd> m_stop;
    std::thread m_thread;
};

} // namespace quarnel::rpc
