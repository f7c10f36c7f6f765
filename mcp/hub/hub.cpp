/*
 * Holds a session's MCP servers and answers questions about them, with records, slots and status
 * lines joined by one index. A record that leaves the configuration is flagged and skipped, not
 * erased, so an index from mcp_find_server stays good for mcp_hub_slot, mcp_server_start and the
 * call counts. A start copies the spec out of its record, connects without holding the records'
 * mutex, and leaves the child in the slot. A background start leaves its connection there too.
 * Because a slot can move to a new generation meanwhile, that start compares the generation it
 * began in with the current one and withdraws its connection when they differ.
 */
#include "mcp/hub/hub.h"

#include "mcp/client/start.h"
#include "mcp/config/git_origin.h"
#include "state/lang/lang.h"

namespace quarnel::mcp {

namespace {

constexpr std::string_view TEXT_NOT_STARTED = "not started — it starts at the model's first call";
constexpr std::string_view TEXT_RUNNING_TOOLS = "running · {} tools";
constexpr std::string_view TEXT_STOPPED = "stopped: {} — started again at the next call";

// Placeholders are still unfilled here, so the translation is looked up by the bare English
// template; the caller fills the `{}` afterwards, in either language.
std::string person_text(std::string_view english, McpTextLanguage language)
{
    return language == McpTextLanguage::Person ? std::string(state::translate_ui_text(english)) : std::string(english);
}

} // namespace

std::string mcp_status_not_started() { return std::string(state::translate_ui_text(TEXT_NOT_STARTED)); }

std::string mcp_status_running(size_t tools) { return state::translate_filled(TEXT_RUNNING_TOOLS, {std::to_string(tools)}); }

std::string mcp_status_stopped(const McpError& error) { return state::translate_filled(TEXT_STOPPED, {error.display()}); }

std::shared_ptr<McpServerSlot> mcp_slot_new()
{
    auto slot = std::make_shared<McpServerSlot>();
    slot->status = mcp_status_not_started();
    return slot;
}

std::shared_ptr<McpHub> mcp_hub_new(std::filesystem::path config_path, std::vector<McpServerSpec> servers,
                                    std::optional<std::filesystem::path> working_dir)
{
    auto hub = std::make_shared<McpHub>();
    hub->config_path = std::move(config_path);
    hub->working_dir = std::move(working_dir);
    // Record, slot and status line are appended together, so index i means the same server in all
    // three. After a removal that holds only for records and slots, as the status lines leave
    // removed servers out.
    for (McpServerSpec& spec : servers) {
        hub->records.push_back({std::move(spec), false, 0});
        hub->slots.push_back(mcp_slot_new());
        hub->status_lines->lines.push_back(mcp_status_not_started());
    }
    return hub;
}

// Hands out a shared owner rather than a reference: the vector can grow when a reload adds a
// server, and the slot must outlive the shared lock released here. An index past the end gives
// null.
std::shared_ptr<McpServerSlot> mcp_hub_slot(McpHub& hub, size_t index)
{
    const std::shared_lock hold(hub.slots_lock);
    return index < hub.slots.size() ? hub.slots[index] : nullptr;
}

// Takes the records' mutex, which a thread cannot take twice, so code that already holds it reads
// the record directly instead.
std::string mcp_hub_server_name(McpHub& hub, size_t index)
{
    const std::lock_guard hold(hub.records_lock);
    return index < hub.records.size() ? hub.records[index].spec.name : std::string();
}

namespace {

// With the records' mutex held.
void slot_set_status_locked(McpHub& hub, size_t index, const std::string& text)
{
    const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(hub, index);
    if (!slot)
        return;
    {
        // The slot's own status is written even for a removed server; only the shared lines below
        // leave it out.
        const std::lock_guard hold(slot->status_lock);
        slot->status = text;
    }
    if (index >= hub.records.size() || hub.records[index].removed)
        return;
    // An entry's position is the number of records before it that are not removed. With records 0
    // and 2 present and 1 removed, index 2 gives position 1.
    size_t position = 0;
    for (size_t i = 0; i < index; ++i)
        position += hub.records[i].removed ? 0 : 1;
    const std::lock_guard hold(hub.status_lines->lock);
    if (position < hub.status_lines->lines.size())
        hub.status_lines->lines[position] = text;
}

} // namespace

void mcp_slot_set_status(McpHub& hub, size_t index, const std::string& text)
{
    const std::lock_guard hold(hub.records_lock);
    slot_set_status_locked(hub, index, text);
}

void mcp_status_lines_rebuild(McpHub& hub)
{
    // The lines are gathered in a local vector and moved in at the end, so mcp_status_lines sees
    // either the whole old list or the whole new one.
    std::vector<std::string> lines;
    {
        const std::shared_lock hold(hub.slots_lock);
        for (size_t i = 0; i < hub.records.size() && i < hub.slots.size(); ++i) {
            if (hub.records[i].removed)
                continue;
            const std::lock_guard status(hub.slots[i]->status_lock);
            lines.push_back(hub.slots[i]->status);
        }
    }
    const std::lock_guard hold(hub.status_lines->lock);
    hub.status_lines->lines = std::move(lines);
}

std::vector<std::string> mcp_status_lines(McpHub& hub)
{
    const std::lock_guard hold(hub.status_lines->lock);
    return hub.status_lines->lines;
}

// The answer is a snapshot, since the generation can rise right after it. That is why
// mcp_start_in_background asks once more after it has stored its connection.
bool mcp_generation_holds(McpHub& hub, McpServerSlot& slot, uint32_t generation)
{
    return !hub.closing.load() && slot.generation.load() == generation;
}

McpResult<std::unique_ptr<McpConnection>> mcp_server_start(McpHub& hub, size_t index)
{
    // Working on a copy keeps the records' mutex free during the start, which may last up to the
    // start timeout.
    McpServerSpec spec;
    {
        const std::lock_guard hold(hub.records_lock);
        if (index >= hub.records.size())
            return std::unexpected(mcp_error(McpErrorKind::DidNotStart, "no such server"));
        spec = hub.records[index].spec;
    }
    const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(hub, index);
    if (!slot)
        return std::unexpected(mcp_error(McpErrorKind::DidNotStart, "no such server"));
    // Set before the attempt, so a server whose start fails is still among those that a restart of
    // all servers picks.
    slot->started_once.store(true);
    McpStartSettings settings;
    settings.start_timeout_ms = hub.start_timeout_ms.load();
    settings.answer_cap = hub.byte_limit.load();
    // The lookup runs only when the start asks for the origin, and its result is then kept for the
    // hub's later starts. The lambda refers to the hub, so the hub must outlive its use.
    settings.git_origin = [&hub]() {
        std::call_once(hub.origin_once, [&hub] { hub.origin = git_origin_lookup(hub.working_dir); });
        return hub.origin;
    };
    McpResult<std::unique_ptr<McpConnection>> started = mcp_connection_start(spec, settings);
    if (!started)
        return started;
    std::shared_ptr<McpChildSlot> child = mcp_connection_child(**started);
    {
        // With the child in the slot, a reload or restart can take it and put it down without
        // reaching the connection, which may belong to another thread.
        const std::lock_guard hold(slot->child_lock);
        slot->child = std::move(child);
    }
    return started;
}

// Precondition: the caller has already raised the slot's starts_in_flight, as mcp_restart does,
// because the end of this method lowers it by one.
std::string mcp_start_in_background(McpHub& hub, size_t index)
{
    const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(hub, index);
    const std::string name = mcp_hub_server_name(hub, index);
    if (!slot)
        return "`" + name + "` " + mcp_error(McpErrorKind::DidNotStart, "no such server").display();
    // Read before mcp_server_start copies the spec. A reload changes the spec and raises the
    // generation under one hold of the records' mutex, so an old spec can only go with an old
    // generation, and the checks below then reject it.
    const uint32_t generation = slot->generation.load();
    const McpStopToken never;
    std::string line;
    McpResult<std::unique_ptr<McpConnection>> started = mcp_server_start(hub, index);
    std::optional<McpError> failure;
    if (started) {
        McpResult<std::vector<McpToolRow>> tools = mcp_list_tools(**started, never);
        if (!tools) {
            failure = std::move(tools.error());
            // A server that started but could not list its tools is of no use to the slot, so its
            // connection is closed here and the outcome is reported as a failure.
            started->reset();
        }
    } else {
        failure = std::move(started.error());
    }
    if (failure) {
        // In a newer generation the status line belongs to whoever raised it, so this outcome goes
        // only into the returned text.
        if (mcp_generation_holds(hub, *slot, generation))
            mcp_slot_set_status(hub, index, mcp_status_stopped(*failure));
        line = "`" + name + "` " + failure->display();
    } else {
        std::unique_ptr<McpConnection> connection = std::move(*started);
        const std::string status = mcp_status_running(connection->tools ? connection->tools->size() : 0);
        if (mcp_generation_holds(hub, *slot, generation))
            mcp_slot_set_status(hub, index, status);
        // Left set for whoever adopts the connection: if it is still set at the end of a
        // successful mcp_call, the answer tells the model that mcp_tools gives a new list.
        connection->tools_changed = true;
        McpConnection* stored = connection.get();
        // Declared outside the lock's block so that an earlier connection is closed after the
        // mutex is released, not while others wait for it.
        std::optional<McpStampedConnection> previous;
        {
            const std::lock_guard hold(slot->connection_lock);
            previous = std::move(slot->connection);
            slot->connection = McpStampedConnection{std::move(connection), generation};
        }
        previous.reset();
        // Whoever raises the generation does so before emptying the slot. A connection stored
        // before the emptying is taken by them; one stored after it meets the raised generation
        // here and is withdrawn.
        if (!mcp_generation_holds(hub, *slot, generation)) {
            std::optional<McpStampedConnection> late;
            {
                const std::lock_guard hold(slot->connection_lock);
                // The pointer is compared, not followed: another thread may have taken and closed
                // this connection already, or stored a newer one that must stay.
                if (slot->connection && slot->connection->connection.get() == stored)
                    late = std::move(slot->connection), slot->connection.reset();
            }
        }
        line = "`" + name + "` " + status;
    }
    // Lowered last, when the connection or the failure status is already in place.
    slot->starts_in_flight.fetch_sub(1);
    return line;
}

std::string mcp_server_list_text(McpHub& hub)
{
    const std::lock_guard hold(hub.records_lock);
    std::string text;
    for (const McpServerRecord& record : hub.records) {
        if (record.removed)
            continue;
        if (text.empty())
            text = MCP_SERVERS_HEADING;
        text += "- " + record.spec.name;
        if (!record.spec.summary.empty())
            text += ": " + record.spec.summary;
        text += "\n";
    }
    return text;
}

std::vector<std::pair<std::string, std::string>> mcp_server_summaries(McpHub& hub)
{
    const std::lock_guard hold(hub.records_lock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const McpServerRecord& record : hub.records)
        if (!record.removed)
            out.emplace_back(record.spec.name, record.spec.summary);
    return out;
}

// A removed record keeps its name but is passed over, so a name taken out of mcp.toml gives
// nothing.
std::optional<size_t> mcp_find_server(McpHub& hub, std::string_view name)
{
    const std::lock_guard hold(hub.records_lock);
    for (size_t i = 0; i < hub.records.size(); ++i)
        if (!hub.records[i].removed && hub.records[i].spec.name == name)
            return i;
    return std::nullopt;
}

bool mcp_hub_describes_any(McpHub& hub)
{
    const std::lock_guard hold(hub.records_lock);
    for (const McpServerRecord& record : hub.records)
        if (!record.removed)
            return true;
    return false;
}

// The count sits in the record, not in the slot, so a reload or restart that resets the slot does
// not set it back.
void mcp_hub_call_counted(McpHub& hub, size_t index)
{
    const std::lock_guard hold(hub.records_lock);
    if (index < hub.records.size())
        ++hub.records[index].calls;
}

uint64_t mcp_hub_calls_of(McpHub& hub, std::string_view name)
{
    const std::lock_guard hold(hub.records_lock);
    for (const McpServerRecord& record : hub.records)
        if (!record.removed && record.spec.name == name)
            return record.calls;
    return 0;
}

std::string mcp_unknown_server_text(McpHub& hub, std::string_view name, McpTextLanguage language, McpPrefix prefix)
{
    // Removed records still count as known, which separates a server that was taken out from a
    // name never seen.
    bool known = false;
    std::string names;
    {
        const std::lock_guard hold(hub.records_lock);
        for (const McpServerRecord& record : hub.records) {
            known = known || record.spec.name == name;
            if (record.removed)
                continue;
            if (!names.empty())
                names += ", ";
            names += record.spec.name;
        }
    }
    const std::string tail = names.empty() ? person_text("mcp.toml describes no server now", language)
                                           : state::fill_placeholders(person_text("the known ones are: {}", language), {names});
    // With servers a and b and the unknown name x, the English text with the prefix is "no MCP
    // server `x`; the known ones are: a, b".
    const std::string before = prefix == McpPrefix::Mcp ? "MCP " : "";
    const std::string_view form = known ? "{}server `{}` is no longer in mcp.toml; {}" : "no {}server `{}`; {}";
    return state::fill_placeholders(person_text(form, language), {before, name, tail});
}

void mcp_hub_add_notice(McpHub& hub, std::string text)
{
    ai::provider::notice_queue_push(hub.notices, std::move(text));
}

std::optional<std::string> mcp_hub_take_notices(McpHub& hub)
{
    std::optional<std::string> joined = ai::provider::notice_queue_pop(hub.notices);
    if (!joined)
        return std::nullopt;
    while (std::optional<std::string> text = ai::provider::notice_queue_pop(hub.notices)) {
        *joined += "\n";
        *joined += *text;
    }
    return joined;
}

void mcp_set_listener(McpHub& hub, McpChangeListener listener)
{
    // The same mutex is held while the listener is being called, so a listener must not install
    // another one from inside its own call.
    const std::lock_guard hold(hub.listener_lock);
    hub.listener = std::move(listener);
}

} // namespace quarnel::mcp
