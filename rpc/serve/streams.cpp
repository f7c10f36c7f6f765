#include "rpc/serve/streams.h"

#include "text/utf8.h"
#include "platform/file.h"

#include <algorithm>

namespace quarnel::rpc {

Result<size_t> RpcInput::read_line_locked(std::string& line)
{
    const size_t start = line.size();
    for (;;) {
        std::string_view chunk = QUARNEL_TRY(session::stdin_interruptible_fill(*m_reader));
        if (chunk.empty())
            break;
        const size_t end = chunk.find('\n');
        const size_t take = end == std::string_view::npos ? chunk.size() : end + 1;
        if (line.size() - start + take > RPC_LINE_MAX)
            return std::unexpected(Error::invalid("a line of the JSON-RPC input is longer than 64 MiB"));
        line.append(chunk.substr(0, take));
        session::stdin_interruptible_consume(*m_reader, take);
        if (end != std::string_view::npos)
            break;
    }
    if (!text::utf8_is_valid(std::string_view(line).substr(start)))
        return std::unexpected(Error::invalid("a line of the JSON-RPC input is not UTF-8"));
    return line.size() - start;
}

Result<size_t> rpc_read_line(RpcInput& input, std::string& line)
{
    const std::lock_guard guard(input.m_lock);
    return input.read_line_locked(line);
}

Result<void> rpc_write_line(RpcOutput& output, std::string_view text)
{
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    const std::lock_guard guard(output.m_lock);
    return platform::write_all(output.m_fd, line);
}

} // namespace quarnel::rpc
