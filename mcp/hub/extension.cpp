/*
 * Keeps a session's connections and failure counts in lists that share the hub's slot index. sync
 * fits the lists to the hub, ensure_connection then holds, adopts or starts a connection,
 * call_token watches the call, and after_call settles its result. A slot's generation ties these
 * together: when it moves, the failure count starts over, connections with an older stamp are
 * dropped, and running calls are told to stop.
 */
#include "mcp/hub/extension.h"

#include "mcp/hub/reload.h"
#include "state/lang/lang.h"

#include <thread>

namespace quarnel::mcp {

namespace {

constexpr auto RESTART_POLL = std::chrono::milliseconds(20);

} // namespace

// The two kinds with the hint are those for which after_call closes the connection, which is why
// the next call has to start the server again. Keep both places alike.
std::string mcp_hub_call_error_text(std::string_view server, const McpError& error)
{
    const std::string head = "server `" + std::string(server) + "`: " + error.display();
    if (error.kind == McpErrorKind::LinkBroke || error.kind == McpErrorKind::NoAnswer)
        return head + " — it is started again at the next call";
    return head;
}

McpExtension::McpExtension(std::shared_ptr<McpHub> hub) : m_hub(std::move(hub)) {}

// Gathers children from three places: the connections held here, the slots' own children, and
// connections left in slots. The list shares ownership, so the children outlive the locks, which
// are released before anything is put down. The connections held here are cleared last.
McpExtension::~McpExtension()
{
    m_hub->closing.store(true);
    std::vector<std::shared_ptr<McpChildSlot>> children;
    for (const std::optional<McpStampedConnection>& held : m_connections)
        if (held && held->connection)
            if (std::shared_ptr<McpChildSlot> child = mcp_connection_child(*held->connection))
                children.push_back(std::move(child));
    {
        const std::shared_lock hold(m_hub->slots_lock);
        for (const std::shared_ptr<McpServerSlot>& slot : m_hub->slots) {
            {
                const std::lock_guard child(slot->child_lock);
                if (slot->child)
                    children.push_back(slot->child);
            }
            const std::lock_guard stored(slot->connection_lock);
            if (slot->connection && slot->connection->connection)
                if (std::shared_ptr<McpChildSlot> child = mcp_connection_child(*slot->connection->connection))
                    children.push_back(std::move(child));
        }
    }
    mcp_put_down_children(children);
    m_connections.clear();
}

void McpExtension::close_connection(size_t index)
{
    if (index < m_connections.size())
        m_connections[index].reset();
}

// With 2 seen and 3 now, the failures return to 0 and a connection stamped 2 is dropped, while one
// stamped 3 stays. An index beyond the lists is ignored.
void McpExtension::generation_check(size_t index)
{
    const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(*m_hub, index);
    if (!slot || index >= m_generations_seen.size())
        return;
    const uint32_t now = slot->generation.load();
    if (now == m_generations_seen[index])
        return;
    m_generations_seen[index] = now;
    m_failures[index] = 0;
    if (m_connections[index] && m_connections[index]->generation != now)
        m_connections[index].reset();
}

void McpExtension::sync()
{
    // Comes before the count is taken, since a re-read can change the slots. The children it hands
    // back are put down before their connections are let go.
    McpReloadResult reload = mcp_reload_check(*m_hub, McpTellListener::Yes);
    mcp_put_down_children(reload.children);
    reload.connections.clear();
    size_t count = 0;
    {
        const std::shared_lock hold(m_hub->slots_lock);
        count = m_hub->slots.size();
    }
    // All four lists must keep the same length, as generation_check tests its index against only
    // one of them. New entries start with no connection, no failures and generation 0.
    m_connections.resize(count);
    m_failures.resize(count, 0);
    m_last_failures.resize(count);
    m_generations_seen.resize(count, 0);
    for (size_t i = 0; i < count; ++i)
        generation_check(i);
}

// The index must lie within the lists. Failures 1 and 2 show the server as stopped; the third
// shows it as given up, and ensure_connection then refuses to start it until a new generation
// clears the count.
void McpExtension::record_failure(size_t index, const McpError& error)
{
    close_connection(index);
    m_failures[index] += 1;
    m_last_failures[index] = error.display();
    const uint32_t failures = m_failures[index];
    const std::string status =
        failures < MCP_FAILURES_GIVEN_UP
            ? mcp_status_stopped(error)
            : state::translate_filled("given up after {} failures in a row: {} — /mcp restart {} tries again",
                                      {std::to_string(MCP_FAILURES_GIVEN_UP), error.display(),
                                       mcp_hub_server_name(*m_hub, index)});
    mcp_slot_set_status(*m_hub, index, status);
}

std::expected<size_t, std::string> McpExtension::ensure_connection(std::string_view name, const McpStopToken& token)
{
    sync();
    const std::optional<size_t> found = mcp_find_server(*m_hub, name);
    if (!found)
        return std::unexpected(mcp_unknown_server_text(*m_hub, name, McpTextLanguage::English, McpPrefix::None));
    const size_t index = *found;
    generation_check(index);
    const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(*m_hub, index);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_hub->start_timeout_ms.load());
    // Each turn sleeps 20 ms; the start timeout bounds the turns.
    while (slot->starts_in_flight.load() != 0) {
        if (token.is_stopped())
            return std::unexpected(mcp_hub_call_error_text(name, mcp_error(McpErrorKind::Interrupted)));
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected("server `" + std::string(name) + "`: its restart did not finish in time");
        std::this_thread::sleep_for(RESTART_POLL);
    }
    // Checked again because a restart that ended during the wait may have moved the generation,
    // making the held connection outdated.
    generation_check(index);
    if (m_connections[index])
        return index;
    std::optional<McpStampedConnection> left;
    {
        const std::lock_guard hold(slot->connection_lock);
        // Taken out under the lock, so that no one else can adopt it. Moving from an optional
        // leaves it engaged, hence the reset that follows.
        left = std::move(slot->connection);
        slot->connection.reset();
    }
    // A connection left in the slot is adopted only if its stamp is still current; an older one is
    // let go before a new start.
    if (left && left->generation == slot->generation.load()) {
        const uint64_t limit = m_hub->byte_limit.load();
        left->connection->answer_cap = limit == 0 ? 1 : limit;
        m_generations_seen[index] = left->generation;
        m_connections[index] = std::move(left);
        return index;
    }
    left.reset();
    // Tested only after adoption was tried, so the failure count bars new starts, not a connection
    // that is already there.
    if (m_failures[index] >= MCP_FAILURES_GIVEN_UP) {
        const std::string server(name);
        return std::unexpected("server `" + server + "` failed " + std::to_string(MCP_FAILURES_GIVEN_UP) +
                               " times in a row (the last: " + m_last_failures[index] +
                               "); it is not started again until the person restarts it with /mcp restart " + server);
    }
    McpResult<std::unique_ptr<McpConnection>> started = mcp_server_start(*m_hub, index);
    if (!started) {
        record_failure(index, started.error());
        return std::unexpected(mcp_hub_call_error_text(name, started.error()));
    }
    m_connections[index] = McpStampedConnection{std::move(*started), slot->generation.load()};
    // A good start does not clear the failure count; only a call that succeeds does. A server that
    // starts well but breaks in each call is thus still given up.
    mcp_slot_set_status(*m_hub, index, std::string(state::translate_ui_text("running")));
    return index;
}

// The token shares ownership of the slot, so it can read the generation even if the hub's list
// changes during the call.
McpStopToken McpExtension::call_token(size_t index, uint32_t stamp, const std::function<bool()>& stopped)
{
    McpStopToken token;
    std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(*m_hub, index);
    token.stopped = [stopped, slot, stamp]() {
        return (stopped && stopped()) || (slot && slot->generation.load() != stamp);
    };
    return token;
}

// `stamp` is the generation the call began under. The restart check comes first, so that a call
// broken by a restart does not count as the server's failure. A call that succeeded stands even if
// the generation has moved since.
std::optional<std::string> McpExtension::after_call(size_t index, uint32_t stamp,
                                                    const std::optional<McpError>& failure, size_t cached_tools)
{
    const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(*m_hub, index);
    const std::string name = mcp_hub_server_name(*m_hub, index);
    if (failure && slot && slot->generation.load() != stamp) {
        close_connection(index);
        if (mcp_find_server(*m_hub, name))
            return "server `" + name + "`: the person restarted it in the middle of the call; call it again if it is still needed";
        return mcp_unknown_server_text(*m_hub, name, McpTextLanguage::English, McpPrefix::None);
    }
    if (failure) {
        // Other kinds of failure leave both the connection and the count as they are.
        if (failure->kind == McpErrorKind::LinkBroke || failure->kind == McpErrorKind::NoAnswer)
            record_failure(index, *failure);
        return mcp_hub_call_error_text(name, *failure);
    }
    m_failures[index] = 0;
    // With 0 cached tools the status stays as it was.
    if (cached_tools > 0)
        mcp_slot_set_status(*m_hub, index, mcp_status_running(cached_tools));
    return std::nullopt;
}

std::optional<std::string> McpExtension::take_notices()
{
    sync();
    return mcp_hub_take_notices(*m_hub);
}

void McpExtension::set_byte_limit(uint64_t bytes)
{
    // Stored for connections adopted later; those already held are updated in the loop. A limit of
    // 0 becomes a cap of 1.
    m_hub->byte_limit.store(bytes);
    for (std::optional<McpStampedConnection>& held : m_connections)
        if (held && held->connection)
            held->connection->answer_cap = bytes == 0 ? 1 : bytes;
}

std::vector<ai::OfferedToolRow> McpExtension::offered_rows()
{
    if (mcp_hub_describes_any(*m_hub))
        return mcp_tool_rows();
    return {};
}

} // namespace quarnel::mcp
