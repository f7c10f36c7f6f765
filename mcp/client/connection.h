// mcp/client/connection.h: one live link to an MCP server (a child on its pipes, or an HTTP
// endpoint) with its tool cache and request counter, and the records its transports share. A
// connection has one holder at a time, who uses it on one thread; dropping it closes it.
#pragma once

#include "ai/http/deadline.h"
#include "json/writer.h"
#include "mcp/client/queue.h"
#include "platform/child_process.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::mcp {

inline constexpr uint32_t MCP_START_TIMEOUT_MS = 30000;
inline constexpr uint32_t MCP_ANSWER_CAP = 32768;

// One tool of a server.
struct McpToolRow {
    std::string name;          // never empty
    std::string description;   // empty when the server gave none
    std::string input_schema;  // raw JSON as sent, `{}` when absent
    bool operator==(const McpToolRow&) const = default;
};

// The child process of one stdio connection, or nothing once it is put down. The pipes belong
// to the transport's threads, so that no descriptor is closed under a blocked read.
struct McpChildSlot {
    std::mutex lock;
    std::optional<uint32_t> pid;              // leads its own process group
    std::optional<platform::ChildExit> ended; // reaped by a look at its fate
};

struct McpWriterState {
    std::mutex lock;
    std::optional<std::string> failure;
    std::atomic<uint64_t> queued{0}; // bytes handed to the writer and not written yet
};

struct McpStderrTail {
    std::mutex lock;
    std::string bytes;
    // The first line that names an error, kept when the tail moves past it: a stack trace's
    // last lines rarely say what went wrong.
    std::string first_error;
};

struct McpStdioTransport {
    std::shared_ptr<McpChildSlot> child;
    McpReceiver<std::string> inbound;
    McpSender<std::string> writer;
    std::shared_ptr<McpWriterState> writer_state;
    std::shared_ptr<McpStderrTail> stderr_tail;
    McpReceiver<char> stderr_end; // closed once the stderr reader ended; carries nothing
};

// One message for the HTTP worker to POST.
struct McpWorkItem {
    std::string message;
    std::optional<std::string> request_id; // the raw `id` of a request; none otherwise
    ai::http::SharedFlag stop;
};

// Marked by the HTTP worker when it has ended (the server's session ended with it), so that
// the connection's end can wait for it, briefly.
struct McpHttpEnd {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;

    void mark()
    {
        {
            const std::lock_guard hold(lock);
            done = true;
        }
        changed.notify_all();
    }
    // Whether the worker ended within the time.
    bool wait(std::chrono::nanoseconds most)
    {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, most, [this] { return done; });
    }
};

struct McpHttpTransport {
    McpReceiver<std::string> inbound;
    McpSender<McpWorkItem> work;
    ai::http::SharedFlag last_stop; // of the most recent request; none before the first
    std::shared_ptr<McpHttpEnd> end;
};

struct McpConnection {
    McpConnection() = default;
    McpConnection(const McpConnection&) = delete;
    McpConnection& operator=(const McpConnection&) = delete;
    // Puts a stdio child down before its queues go, so the transport's threads end.
    ~McpConnection();

    json::JsonWriter params;
    std::optional<std::vector<McpToolRow>> tools;
    std::chrono::milliseconds start_timeout{MCP_START_TIMEOUT_MS};
    std::optional<std::chrono::nanoseconds> call_timeout;
    std::variant<McpStdioTransport, McpHttpTransport> transport;
    uint64_t next_id = 1;
    uint64_t skipped_tools = 0;
    uint64_t answer_cap = MCP_ANSWER_CAP; // at least 1
    bool initialized = false;
    bool tools_changed = false;
    // What the server wrote before anything of JSON-RPC: its first such line, and whether any
    // message read at all; a wait that times out names the line.
    std::optional<std::string> first_stray_line;
    bool any_message_read = false;
};

// The child slot of a stdio connection; none for HTTP.
std::shared_ptr<McpChildSlot> mcp_connection_child(const McpConnection& connection);

// Ends the children of several stdio servers at once: every process tree is killed before the
// first is waited for. Empty slots are passed over; the slots are left empty.
void mcp_put_down_children(const std::vector<std::shared_ptr<McpChildSlot>>& children);

} // namespace quarnel::mcp
