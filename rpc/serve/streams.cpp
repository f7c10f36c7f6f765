#include "rpc/serve/streams.h"

#include "text/utf8.h"
#include "platform/file.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace quarnel::rpc {

namespace {

constexpr std::string_view TEXT_TOO_LONG = "a line of the JSON-RPC input is longer than 64 MiB";
constexpr std::string_view TEXT_NOT_UTF8 = "a line of the JSON-RPC input is not UTF-8";

} // namespace

Result<RpcLineRead> RpcInput::read_line_locked(std::string& line)
{
    const size_t start = line.size();
    RpcLineRead read;
    bool too_long = false;
    for (;;) {
        std::string_view chunk = QUARNEL_TRY(session::stdin_interruptible_fill(*m_reader));
        if (chunk.empty())
            break;
        const size_t end = chunk.find('\n');
        const size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
        // Past the limit the rest of the line is read and dropped: one bad line costs one answer.
        if (!too_long && line.size() - start + take > RPC_LINE_MAX) {
            too_long = true;
            line.resize(start);
        }
        if (!too_long)
            line.append(chunk.substr(0, take));
        read.bytes += take;
        session::stdin_interruptible_consume(*m_reader, take);
        if (end != std::string_view::npos)
            break;
    }
    if (read.bytes == 0 && m_on_end)
        m_on_end->store(true);
    if (too_long)
        read.fault = TEXT_TOO_LONG;
    else if (!text::utf8_is_valid(std::string_view(line).substr(start)))
        read.fault = TEXT_NOT_UTF8;
    if (read.fault)
        line.resize(start);
    return read;
}

void RpcInput::wake_waiters()
{
    // Taken once so that an asker between its look at the lock and its wait is not passed over.
    {
        const std::lock_guard board(m_board_lock);
    }
    m_board_changed.notify_all();
}

bool RpcInput::ended_unread()
{
    bool ended = false;
    {
        const std::unique_lock guard(m_lock, std::try_to_lock);
        if (!guard.owns_lock())
            return false;
        // Requests already read into the buffer are still to be answered: the input has not ended.
        ended = m_reader->buffered() == 0 && platform::fd_input_exhausted(m_reader->fd());
    }
    wake_waiters();
    return ended;
}

RpcEndWatch::RpcEndWatch(RpcInput& input)
{
    const session::CancelFlag flag = input.on_end();
    if (!flag)
        return;
    Result<platform::WakeFd> stop = platform::WakeFd::create();
    if (!stop)
        return;
    m_stop.emplace(std::move(*stop));
    const int watched = input.fd();
    const int woken = m_stop->fd();
    m_thread = std::thread([flag, &input, watched, woken]() {
        const std::array<int, 2> both{woken, watched};
        for (;;) {
            std::array<platform::FdReady, 2> ready{};
            if (!platform::wait_readable(both, ready, -1) || ready[0] != platform::FdReady::None)
                return;
            if (input.ended_unread()) {
                flag->store(true);
                return;
            }
            // Bytes wait to be read (the next request, or a file that is always readable): look
            // again a little later rather than spin.
            std::array<platform::FdReady, 1> stopped{};
            const std::array<int, 1> only{woken};
            if (!platform::wait_readable(only, stopped, 200) || stopped[0] != platform::FdReady::None)
                return;
        }
    });
}

RpcEndWatch::~RpcEndWatch()
{
    if (!m_thread.joinable())
        return;
    m_stop->signal();
    m_thread.join();
}

Result<void> rpc_write_line(RpcOutput& output, std::string_view text)
{
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    const std::lock_guard guard(output.m_lock);
    Result<void> written = platform::write_all(output.m_fd, line);
    if (!written && output.m_on_fail)
        output.m_on_fail->store(true);
    return written;
}

} // namespace quarnel::rpc
