/*
 * Narrows an agent's tools to a list of allowed names, and carries the agent's state into the
 * session journal and back. The filter sets the permission flags first and then erases offered
 * rows that are not allowed. The sync compares what the agent holds now with what the session last
 * kept and writes only the differences. Offered rows reach the journal as short family words,
 * which a restore hands back as pending tool names.
 */
#include "agent/tool_filter.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/tool_families.h"
#include "text/packed_texts.h"

#include <algorithm>

namespace quarnel::agent {

namespace {

// Rows that an allowed "bash" keeps even when the list does not name them.
constexpr auto SSH_ROWS = text::pack_texts([] {
    return std::to_array<std::string_view>({"ssh_run", "ssh_put", "ssh_get", "ssh_close"});
});
constexpr auto LINEAR_ROWS = text::pack_texts([] {
    return std::to_array<std::string_view>(
        {"linear_search", "linear_issue", "linear_create", "linear_update", "linear_comment", "linear_roadmap"});
});

bool listed(std::span<const std::string> names, std::string_view name)
{
    return std::ranges::find(names, name) != names.end();
}

} // namespace

// An empty list allows nothing: both row lists end up empty.
void agent_apply_tool_filter(AgentState& agent, std::span<const std::string> allowed)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    AgentToolState& tools = scratch.assembly.tools;
    scratch.run.tool_filter_applied = true;
    tools.web_search_allowed = listed(allowed, "web_search");
    tools.web_fetch_allowed = listed(allowed, "web_fetch");
    // Combined with the earlier value, so the filter can take image generation away but not grant
    // it; the web flags above simply follow the list.
    tools.image_generate_allowed = tools.image_generate_allowed && listed(allowed, "image_generate");
    tools.index_tools_allowed = listed(allowed, "symbol");
    if (!listed(allowed, "question"))
        scratch.question_asker = false;
    // Either name is enough to keep the pending tools. This flag, like its neighbours, is only
    // ever cleared here, so what was not pending stays so.
    if (!listed(allowed, "cron_create") && !listed(allowed, "remind"))
        tools.schedule_tools_pending = false;
    if (!listed(allowed, "book_search"))
        tools.book_tools_pending = false;
    tools.git_tool_wanted = listed(allowed, "git") || listed(allowed, "bash");
    // The Linear rows are grown on demand only in a session whose tools name one of them.
    if (HistoryToolFamilyGrowers* own = history_growers_of(tools, &agent.history.messages())) {
        own->linear_wanted = std::ranges::any_of(LINEAR_ROWS, [&](std::string_view name) { return listed(allowed, name); });
        // Calling the emptied std::function would throw, so `linear_wanted` or the function itself
        // has to be tested first.
        if (!own->linear_wanted)
            own->linear_client_ready = nullptr;
    }

    const bool bash = listed(allowed, "bash");
    // With only "bash" allowed, ssh_run stays and linear_search goes.
    const auto keep = [&](const ai::OfferedToolRow& row) {
        return listed(allowed, row.name) || (bash && std::ranges::find(SSH_ROWS, row.name) != std::end(SSH_ROWS));
    };
    std::erase_if(tools.offered_tools, [&](const ai::OfferedToolRow& row) { return !keep(row); });
    // The extra tools get no "bash" exception: each must be named.
    std::erase_if(scratch.assembly.extra_tools,
                  [&](const ai::OfferedToolRow& row) { return !listed(allowed, row.name); });
}

// One row stands for its whole family: ssh_run, ssh_put and gh give {"ssh", "gh"}, while ssh_put
// alone gives nothing. Words keep the order in which their rows first appear.
std::vector<std::string> outline_words_of(std::span<const ai::OfferedToolRow> offered)
{
    std::vector<std::string> words;
    for (const ai::OfferedToolRow& row : offered) {
        std::string_view word;
        if (row.name == "gh")
            word = "gh";
        else if (row.name == "ssh_run")
            word = "ssh";
        else if (row.name == "json_query")
            word = "json_query";
        else if (row.name == "linear_search")
            word = "linear";
        else if (row.name == "lean_check")
            word = "lean";
        if (!word.empty() && std::ranges::find(words, word) == words.end())
            words.emplace_back(word);
    }
    return words;
}

// Without a journal the session's copies are still updated and the unwritten flags stay set, so a
// later call with a journal writes them. The first failure ends the call and leaves the later
// steps undone.
Result<void> session_sync_agent_state(AgentState& agent, JournalSyncState& session, SessionJournal* journal,
                                      std::span<const uint64_t> sealed_edges)
{
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    if (assembly.env_block && assembly.env_block != session.env)
        session.env = assembly.env_block;
    if (journal && session.env && session.env != session.env_written) {
        if (auto written = journal->write_tail_env(*session.env); !written)
            return written;
        // Recorded only after a successful write, so a failed one is tried again by the next call.
        session.env_written = session.env;
    }

    // Nanoseconds become seconds: 1,500,000,000 gives 1.5. A missing time also gives 0, and the
    // boolean before it tells the two apart.
    std::vector<RuleFileRow> rows;
    if (assembly.sources.fingerprints)
        for (const auto& [path, fingerprint] : *assembly.sources.fingerprints)
            rows.push_back({path.string(), 0, fingerprint.content_hash, fingerprint.modified_ns.has_value(),
                            static_cast<double>(fingerprint.modified_ns.value_or(0)) / 1e9, 0});
    if (rows != session.rule_files) {
        session.rule_files = rows;
        session.rules_unwritten = true;
    }
    if (journal && session.rules_unwritten) {
        if (auto written = journal->write_rule_files(rows); !written)
            return written;
        session.rules_unwritten = false;
        if (auto flushed = journal->sync(); !flushed)
            return flushed;
    }

    // The comparison minds order: {3, 5} after {5, 3} counts as a change.
    const std::vector<uint64_t> edges(sealed_edges.begin(), sealed_edges.end());
    if (edges != session.sealed) {
        session.sealed = edges;
        session.sealed_unwritten = true;
    }
    if (journal && session.sealed_unwritten) {
        if (auto written = journal->write_sealed(edges); !written)
            return written;
        session.sealed_unwritten = false;
        if (auto flushed = journal->sync(); !flushed)
            return flushed;
    }

    // Restored names wait in `pending_tool_names`, while the words below come from the offered
    // rows, so an outline written during a pending reload could lack them.
    if (assembly.pending_context_reload)
        return {};
    const std::vector<std::string> words = outline_words_of(assembly.tools.offered_tools);
    if (!assembly.outline_index_tools && words.empty())
        return {};
    JournalOutline outline;
    if (!words.empty())
        outline.tools = words;
    outline.index_tools = assembly.outline_index_tools.value_or(2);
    if (outline != session.outline_written && journal) {
        if (auto written = journal->write_outline(outline); !written)
            return written;
        session.outline_written = outline;
        return journal->sync();
    }
    return {};
}

// An outline without tools changes nothing, its `index_tools` included. Otherwise its words
// replace the pending names rather than join them.
void agent_restore_outline(AgentState& agent, const std::optional<JournalOutline>& outline)
{
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    if (!outline || !outline->tools)
        return;
    assembly.tools.pending_tool_names = *outline->tools;
    if (assembly.pending_context_reload)
        assembly.outline_index_tools = outline->index_tools;
}

} // namespace quarnel::agent
