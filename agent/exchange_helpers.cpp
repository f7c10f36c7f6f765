#include "agent/exchange_helpers.h"

#include "accounts/web/url.h"
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/attachment_rules.h"
#include "agent/context/fold_notes.h"
#include "agent/permissions/session.h"
#include "agent/run/loop_opening.h"
#include "agent/step_helpers.h"
#include "agent/tool_call_args.h"
#include "agent/tool_families.h"
#include "platform/file.h"
#include "platform/installed.h"
#include "state/models/model_ref.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>

namespace quarnel::agent {

namespace {

std::atomic<uint64_t> g_thread_counter{0};

bool takes_thread_id(std::string_view provider, std::string_view model)
{
    if (provider == "codex" || provider == "openai" || provider == "ultramarine" || provider == "antigravity" ||
        provider == "abliteration")
        return true;
    const size_t slash = model.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? model : model.substr(slash + 1);
    return last.size() > 12 && last.starts_with("ultramarine-1");
}

} // namespace

void agent_thread_id_ensure(AgentState& agent)
{
    if (!agent.thread_id.empty())
        return;
    const std::string_view account = agent.account_text;
    const std::string_view provider = account.substr(0, account.find('/'));
    if (!takes_thread_id(provider, state::model_ref_split(agent.model).name))
        return;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    agent.thread_id = "quarnel-" + std::to_string(platform::process_id()) + "-" + std::to_string(ns > 0 ? ns : 0) + "-" +
                      std::to_string(g_thread_counter.fetch_add(1, std::memory_order_relaxed));
}

bool side_job_may_fork(const AgentState& agent, ai::WireDialect dialect, uint64_t context_tokens)
{
    using enum ai::WireDialect;
    if (dialect != AnthropicMessages && dialect != ChatCompletions && dialect != GeminiGenerateContent
        && dialect != OpenAiResponses)
        return false;
    const std::string_view account = agent.account_text;
    const std::string_view provider = account.substr(0, account.find('/'));
    if (provider == "agy-cli" || provider == "claude-code")
        return false;
    if (!agent.context_gate.window_known || agent.context_gate.window == 0)
        return true;
    const unsigned __int128 used = static_cast<unsigned __int128>(context_tokens) * 100;
    return used < static_cast<unsigned __int128>(agent.context_gate.window) * 80;
}

std::string agent_adopt_history(AgentState& agent, std::vector<ai::ChatMessage> history, const HistoryFacts* facts)
{
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    // The addresses the person wrote earlier are known to the web tools, as if just written.
    // A long history whose kept counts show no such text is not read for them.
    if (scratch.run.services && scratch.run.services->seen_urls && !(facts && facts->counts && !facts->counts->addresses))
        for (const ai::ChatMessage& message : history)
            if (message_may_hold_address(message))
                if (const std::optional<std::string> text = person_text_of_message(message))
                    accounts::url_words_collect(*scratch.run.services->seen_urls, *text);
    AgentToolState& tools = scratch.assembly.tools;
    tools.tool_wishes = 0;
    scratch.run.turn_started_at.reset();
    // What the last turn left for its next step belongs to the old conversation: the calls its
    // newest answer malformed and the partner questions it asked.
    scratch.malformed_calls.clear();
    scratch.ask_partner_questions = 0;
    scratch.assembly.keep_prefix_mark = false;
    const size_t given = history.size();
    agent_replace_history(agent, std::move(history), facts && facts->counts ? &*facts->counts : nullptr);
    // The opening's scans start from the counts kept for these very messages, when nothing was
    // added or taken out since they were counted.
    if (facts && facts->counts && facts->counts->messages == given && agent.history.size() == given)
        history_scans_seed(agent.history, scratch.run.scans, *facts->counts);
    std::string goal = facts ? facts->goal : history_goal_text_find(agent.history);
    agent.goal_text = goal;

    size_t mark = 0;
    for (size_t m = facts && !facts->fold_note ? 0 : agent.history.size(); m-- > 0 && mark == 0;)
        for (const ai::ContentBlock& block : agent.history[m].blocks)
            if (const auto* text = std::get_if<ai::TextBlock>(&block); text && fold_note_text(text->text)) {
                mark = m + 1;
                break;
            }
    scratch.assembly.fold.keep_index = mark;

    // The agent's own growers' readings of the history start from its facts, when known, instead
    // of its first message.
    if (auto* own = dynamic_cast<HistoryToolFamilyGrowers*>(tools.growers.get()); own && facts) {
        own->history_rebind(&agent.history.messages());
        own->history_facts_seed(*facts);
    }
    if (!tools.pending_tool_names) {
        // The agent's own growers keep what this reading finds for the requests that follow.
        auto* own = dynamic_cast<HistoryToolFamilyGrowers*>(tools.growers.get());
        if (own && !own->reads(&agent.history.messages()))
            own = nullptr;
        // Without them the history is read once for the four families.
        const HistoryFamilies whole =
            facts ? HistoryFamilies{facts->ssh, facts->gh, facts->json_query, facts->linear}
            : own ? HistoryFamilies{}
                  : history_families(agent.history);
        const auto calls_for = [&](std::string_view family, bool HistoryFamilies::*found) {
            return own && !facts ? own->history_calls_for(family) : whole.*found;
        };
        std::vector<std::string> families;
        if (calls_for("ssh", &HistoryFamilies::ssh))
            families.emplace_back("ssh");
        if (calls_for("gh", &HistoryFamilies::gh))
            families.emplace_back("gh");
        if (calls_for("json_query", &HistoryFamilies::json_query))
            families.emplace_back("json_query");
        if (calls_for("linear", &HistoryFamilies::linear))
            families.emplace_back("linear");
        families.emplace_back("lean");
        tools.pending_tool_names = std::move(families);
    }
    // The person's messages still waiting for the old conversation, and the tools' record of what
    // its model read, go with it.
    {
        const std::lock_guard guard(scratch.person_messages->lock);
        scratch.person_messages->items.clear();
        scratch.person_messages->cut.store(false);
    }
    // A stall marked for handing up mid-turn concerned the old conversation.
    scratch.stall_hand_up = false;
    scratch.stall_hand_up_unless_text = false;
    if (scratch.tool_runner)
        scratch.tool_runner->history_adopted();
    // A new history starts the permission session afresh, and the checker's one notice of the
    // session may be shown again.
    if (agent.permit) {
        permit_session_reset(*agent.permit);
        agent.permit->no_checker_notice_shown = false;
    }
    return goal;
}

namespace {
platform::Installed<ContextItemsCollector> CONTEXT_ITEMS_COLLECTOR;
} // namespace

void context_items_collector_install(ContextItemsCollector collector)
{
    CONTEXT_ITEMS_COLLECTOR.set(std::move(collector));
}

Result<std::vector<CompositionRow>> agent_context_items(const AgentState& agent, bool first_is_summary)
{
    const ContextItemsCollector collect = CONTEXT_ITEMS_COLLECTOR.get();
    if (!collect)
        return std::unexpected(Error::not_available("the session worker's context items"));
    std::vector<CompositionRow> rows = QUARNEL_TRY(collect(agent));
    for (CompositionRow& row : session_stats_summary(agent.history, first_is_summary))
        rows.push_back(std::move(row));
    return rows;
}

} // namespace quarnel::agent
