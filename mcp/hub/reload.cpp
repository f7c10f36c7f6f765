/*
 * Compares mcp.toml with the facts last seen, applies a changed list to the hub, and restarts
 * servers on request. Specs are matched to records by name, and each record ends up kept,
 * re-described, added or removed; all but the kept ones get a reset slot. Children and connections
 * taken out of slots are not closed under the hub's mutexes but travel in McpReloadResult to
 * whoever closes them. mcp_restart runs the same check first, adds what it takes from the chosen
 * slots, and hands everything to a detached thread that puts the old down before it starts the
 * new.
 */
#include "mcp/hub/reload.h"

#include "platform/error.h"
#include "platform/thread_start.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

#include <thread>

namespace quarnel::mcp {

namespace {

// The largest mcp.toml that is read: 1u << 20 is 1048576 bytes.
constexpr size_t RELOAD_FILE_MAX = 1u << 20;
constexpr size_t RESTART_THREAD_STACK = 1u << 20;

std::string joined_names(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += ", ";
        text += "`" + name + "`";
    }
    return text;
}

// Only the summary is levelled before the comparison, so a difference in whatever else the spec's
// equality covers counts as a new description and costs the server its connection.
bool spec_equal_but_summary(const McpServerSpec& a, const McpServerSpec& b)
{
    McpServerSpec left = a;
    left.summary = b.summary;
    return left == b;
}

// With the records' mutex held: a new generation, the child and stored connection handed over.
void slot_reset(McpHub& hub, size_t index, McpReloadResult& out)
{
    const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(hub, index);
    if (!slot)
        return;
    // The generation rises before the slot is emptied. A background start stores first and checks
    // the generation afterwards, so its connection is either taken below or withdrawn by that
    // start; in the reverse order it could stay in the slot unnoticed.
    slot->generation.fetch_add(1);
    {
        const std::lock_guard hold(slot->child_lock);
        if (slot->child)
            out.children.push_back(std::move(slot->child));
        slot->child.reset();
    }
    {
        const std::lock_guard hold(slot->connection_lock);
        if (slot->connection)
            out.connections.push_back(std::move(*slot->connection));
        slot->connection.reset();
    }
    // Only the slot's own status is set; the shared status lines follow when mcp_reload_check
    // rebuilds them after all records are done.
    const std::lock_guard hold(slot->status_lock);
    slot->status = mcp_status_not_started();
}

void tell_listener(McpHub& hub, const std::string& text)
{
    // The summaries take and release the records' mutex before the listener's is taken, so this
    // must be called without the records' mutex held. The listener gets a copy of the list and
    // runs under its own mutex.
    const std::vector<std::pair<std::string, std::string>> servers = mcp_server_summaries(hub);
    const std::lock_guard hold(hub.listener_lock);
    if (hub.listener)
        hub.listener(servers, text);
}

std::optional<platform::PathFacts> file_facts(const std::filesystem::path& path)
{
    Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::Yes);
    if (!facts)
        return std::nullopt;
    return *facts;
}

} // namespace

McpReloadResult mcp_reload_check(McpHub& hub, McpTellListener tell)
{
    McpReloadResult out;
    // Taken before the file is read: if the file changes between the two, the next check sees
    // facts that differ from this stamp and reads again.
    const std::optional<platform::PathFacts> facts = file_facts(hub.config_path);
    {
        // Comparing and storing under one lock means that when several threads meet the same
        // change, one of them applies it and the others return with nothing to do.
        const std::lock_guard hold(hub.stamp_lock);
        // The outer optional is empty until the first check, which therefore counts as a change.
        // Later a change is the file appearing or vanishing, or a new time or size. An edit from
        // 200 to 210 bytes is seen even if the time stays equal.
        const bool changed = !hub.stamp || hub.stamp->has_value() != facts.has_value() ||
                             (facts && (**hub.stamp).modified_ns != facts->modified_ns) ||
                             (facts && (**hub.stamp).size != facts->size);
        hub.stamp = facts;
        if (!changed)
            return out;
    }
    // Starts as an empty list, so an absent file, or one that vanishes before the read, means that
    // no server is described and the present ones are removed.
    std::expected<std::vector<McpServerSpec>, std::string> parsed = std::vector<McpServerSpec>{};
    if (facts) {
        Result<std::string> text = state::read_text_file(hub.config_path.string(), RELOAD_FILE_MAX);
        if (text)
            parsed = mcp_config_parse(*text);
        else if (text.error().kind() != ErrorKind::NotFound)
            parsed = std::unexpected(text.error().message());
    }
    // Nothing in the hub has been touched yet, so running servers go on. The stamp is already
    // stored, so the same unreadable file is reported once and not again until its facts change.
    if (!parsed) {
        mcp_hub_add_notice(hub, "mcp.toml changed but did not read (" + parsed.error() +
                                    "): the MCP servers stay as they were");
        const std::string person = state::translate_filled(
            "MCP: mcp.toml changed but did not read ({}) — the servers stay as they were", {parsed.error()});
        if (tell == McpTellListener::Yes)
            tell_listener(hub, person);
        out.person_text = person;
        return out;
    }
    std::vector<std::string> added, removed, redescribed, model_texts;
    bool summary_changed = false;
    {
        const std::lock_guard hold(hub.records_lock);
        // Runs parallel to the records and grows with them below; whatever is still false after
        // the loop is missing from the new list.
        std::vector<bool> named(hub.records.size(), false);
        for (McpServerSpec& spec : *parsed) {
            size_t index = hub.records.size();
            // Removed records are searched too, so a server that comes back gets its old index and
            // keeps its call count.
            for (size_t i = 0; i < hub.records.size(); ++i)
                if (hub.records[i].spec.name == spec.name) {
                    index = i;
                    break;
                }
            if (index < hub.records.size()) {
                named[index] = true;
                McpServerRecord& record = hub.records[index];
                // When at most the summary differs, the slot is left alone and the connection
                // survives. A new summary makes no notice for the model, but the listener is still
                // told at the end.
                if (!record.removed && spec_equal_but_summary(record.spec, spec)) {
                    if (record.spec.summary != spec.summary) {
                        record.spec.summary = spec.summary;
                        summary_changed = true;
                    }
                    continue;
                }
                // Kept before the flag is cleared, since it decides below between "added" and
                // "runs as mcp.toml now says".
                const bool was_removed = record.removed;
                record.spec = std::move(spec);
                record.removed = false;
                slot_reset(hub, index, out);
                const std::string& name = record.spec.name;
                if (was_removed) {
                    added.push_back(name);
                    model_texts.push_back(record.spec.summary.empty() ? "`" + name + "` added"
                                                                      : "`" + name + "` added — " + record.spec.summary);
                } else {
                    redescribed.push_back(name);
                    model_texts.push_back("`" + name +
                                          "` runs as mcp.toml now says (started afresh at its next call; its tools may differ)");
                }
                continue;
            }
            // Copied out because the spec is moved into the record before the texts are built.
            const std::string name = spec.name;
            const std::string summary = spec.summary;
            hub.records.push_back({std::move(spec), false, 0});
            named.push_back(true);
            {
                // mcp_hub_slot reads the vector without needing the records' mutex, so growing it
                // takes the exclusive lock. It is held for the append alone, because the
                // slot_reset calls of this loop take the shared lock themselves.
                const std::unique_lock slots(hub.slots_lock);
                hub.slots.push_back(mcp_slot_new());
            }
            added.push_back(name);
            model_texts.push_back(summary.empty() ? "`" + name + "` added" : "`" + name + "` added — " + summary);
        }
        for (size_t i = 0; i < named.size(); ++i) {
            if (named[i] || hub.records[i].removed)
                continue;
            hub.records[i].removed = true;
            slot_reset(hub, i, out);
            if (const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(hub, i))
                slot->started_once.store(false);
            removed.push_back(hub.records[i].spec.name);
            model_texts.push_back("`" + hub.records[i].spec.name + "` removed");
        }
        // The file was touched or only reformatted: no notice, no listener call, no rebuild.
        if (added.empty() && removed.empty() && redescribed.empty() && !summary_changed)
            return out;
        mcp_status_lines_rebuild(hub);
    }
    std::string person;
    if (!model_texts.empty()) {
        std::string joined;
        for (const std::string& text : model_texts)
            joined += (joined.empty() ? "" : "; ") + text;
        mcp_hub_add_notice(hub, "mcp.toml was read afresh: " + joined);
        std::string parts;
        const auto part = [&parts](std::string text) { parts += (parts.empty() ? "" : "; ") + text; };
        if (!added.empty())
            part(state::translate_filled("added {}", {joined_names(added)}));
        if (!removed.empty())
            part(state::translate_filled("removed {}", {joined_names(removed)}));
        if (!redescribed.empty())
            part(state::translate_filled("{} now runs as it says", {joined_names(redescribed)}));
        person = state::translate_filled("MCP: mcp.toml read afresh — {}", {parts});
        out.person_text = person;
    }
    // Called even when the person's text is to be shown elsewhere, with an empty text then,
    // because the list of servers or a summary has changed either way.
    tell_listener(hub, tell == McpTellListener::Yes ? person : std::string());
    return out;
}

McpRestartAnswer mcp_restart(const std::shared_ptr<McpHub>& hub, std::string_view argument,
                             std::function<void(std::string)> done)
{
    // A change in the file is applied first, so the restart uses the new specs. The listener gets
    // no text, because the person reads about the change in this command's own answer or final
    // text.
    McpReloadResult reload = mcp_reload_check(*hub, McpTellListener::No);
    const std::string_view wanted = text::trim_unicode_white_space(argument);
    std::vector<size_t> chosen;
    {
        const std::lock_guard hold(hub->records_lock);
        if (wanted.empty() || wanted == "all") {
            for (size_t i = 0; i < hub->records.size(); ++i) {
                const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(*hub, i);
                // A restart of all servers leaves out those never started; a server given by name
                // is chosen whether or not it has run.
                if (!hub->records[i].removed && slot && slot->started_once.load())
                    chosen.push_back(i);
            }
        } else {
            for (size_t i = 0; i < hub->records.size(); ++i)
                if (!hub->records[i].removed && hub->records[i].spec.name == wanted) {
                    chosen.push_back(i);
                    break;
                }
        }
    }
    // Reads `reload` by reference, so the answer must be complete before `reload` is moved into
    // the background work.
    const auto with_reread = [&reload](std::string text) {
        if (reload.person_text)
            text += "\n  " + *reload.person_text;
        return text;
    };
    McpRestartAnswer answer;
    if (chosen.empty()) {
        if (wanted.empty() || wanted == "all") {
            answer.text = with_reread(std::string(state::translate_ui_text(
                "no MCP server has been started this session: there is nothing to restart")));
        } else {
            answer.ok = false;
            answer.text = with_reread(mcp_unknown_server_text(*hub, wanted, McpTextLanguage::Person, McpPrefix::Mcp));
        }
        if (!reload.children.empty() || !reload.connections.empty()) {
            // Closing goes to a thread of its own so that the answer does not wait for it. The
            // result holds unique pointers and cannot be copied; sharing it keeps the lambda
            // copyable.
            auto work = std::make_shared<McpReloadResult>(std::move(reload));
            (void)platform::thread_start_detached("quarnel-mcp-reload", RESTART_THREAD_STACK, [work]() mutable {
                mcp_put_down_children(work->children);
                work->connections.clear();
            });
        }
        return answer;
    }
    std::vector<std::string> names;
    {
        const std::lock_guard hold(hub->records_lock);
        for (const size_t index : chosen) {
            const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(*hub, index);
            // Counted before the generation rises, so whoever sees the new generation also sees a
            // start on its way. mcp_start_in_background lowers the count again.
            slot->starts_in_flight.fetch_add(1);
            slot->generation.fetch_add(1);
            {
                const std::lock_guard child(slot->child_lock);
                if (slot->child)
                    reload.children.push_back(std::move(slot->child));
                slot->child.reset();
            }
            {
                const std::lock_guard stored(slot->connection_lock);
                if (slot->connection)
                    reload.connections.push_back(std::move(*slot->connection));
                slot->connection.reset();
            }
            names.push_back(hub->records[index].spec.name);
        }
    }
    // Done after the block above because mcp_slot_set_status takes the records' mutex itself.
    for (const size_t index : chosen)
        mcp_slot_set_status(*hub, index, std::string(state::translate_ui_text("restarting…")));
    auto work = std::make_shared<McpReloadResult>(std::move(reload));
    // The lambda owns a share of the hub, since the detached thread may outlast the caller's own.
    // The old children and connections go first, so no chosen server is started beside its
    // predecessor held in `work`.
    Result<void> started = platform::thread_start_detached(
        "quarnel-mcp-restart", RESTART_THREAD_STACK, [hub, chosen, work, done = std::move(done)]() mutable {
            mcp_put_down_children(work->children);
            work->connections.clear();
            std::vector<std::string> lines(chosen.size());
            std::vector<std::thread> starts;
            // Each start writes only its own element of `lines`, so no lock is needed. The
            // references stay valid because the threads are joined before these locals end.
            for (size_t i = 0; i < chosen.size(); ++i)
                starts.emplace_back([&, i] { lines[i] = mcp_start_in_background(*hub, chosen[i]); });
            for (std::thread& start : starts)
                start.join();
            std::string joined;
            for (const std::string& line : lines)
                joined += (joined.empty() ? "" : "; ") + line;
            std::string text = state::translate_filled("MCP restarted: {}", {joined});
            if (work->person_text)
                text += "\n  " + *work->person_text;
            if (done)
                done(std::move(text));
        });
    if (!started) {
        // No start will run to lower the counts raised above, so they are given back here.
        for (const size_t index : chosen)
            if (const std::shared_ptr<McpServerSlot> slot = mcp_hub_slot(*hub, index))
                slot->starts_in_flight.fetch_sub(1);
        answer.ok = false;
        answer.text = state::translate_filled("the restart did not begin: {}", {started.error().message()});
        return answer;
    }
    answer.text = state::translate_filled("restarting {}…", {joined_names(names)});
    return answer;
}

} // namespace quarnel::mcp
