// rpc/serve/streams.h: the two streams of `--rpc`, each behind its own mutex held for one line:
// the input (requests, and the client's answers while an asker waits) and the output (responses,
// notifications and the server's own requests). Shared by the serve loop, the progress sinks on
// the agent's threads and the askers; any thread.
#pragma once

#include "session/interrupt.h"
#include "platform/error.h"

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarnel::rpc {

// A request line longer than this ends the server with an I/O error.
inline constexpr size_t RPC_LINE_MAX = 64u << 20;

// An answer the client sent to one of the server's requests: its `result`, or none when it carried
// an `error`.
using RpcAnswer = std::optional<std::string>;

class RpcInput {
public:
    explicit RpcInput(session::InterruptibleStdin& reader) : m_reader(&reader) {}

private:
    friend Result<size_t> rpc_read_line(RpcInput& input, std::string& line);
    friend class RpcAnswerWait;

    Result<size_t> read_line_locked(std::string& line);

    std::mutex m_lock; // held for one line
    session::InterruptibleStdin* m_reader;
    // The server's requests whose answers are awaited, and answers read by one asker for another,
    // under their own short lock. Two askers can wait at once (a question during a permission ask);
    // whoever reads a line hands an answer that is not its own to its owner instead of dropping it.
    std::mutex m_board_lock;
    std::set<std::string> m_waiting;
    std::map<std::string, RpcAnswer> m_answers;
};

class RpcOutput {
public:
    explicit RpcOutput(int fd = 1) : m_fd(fd) {}

private:
    friend Result<void> rpc_write_line(RpcOutput& output, std::string_view text);

    std::mutex m_lock;
    int m_fd;
};

// Appends one line (up to and including its line feed, or up to the end of input) under the input
// mutex; 0 bytes at the end of input. A line that is not UTF-8 or is too long is an I/O error.
Result<size_t> rpc_read_line(RpcInput& input, std::string& line);
// Writes the text and one line feed as one unit under the output mutex.
Result<void> rpc_write_line(RpcOutput& output, std::string_view text);

struct RpcStreams {
    std::shared_ptr<RpcInput> input;
    std::shared_ptr<RpcOutput> output;
};

} // namespace quarnel::rpc
