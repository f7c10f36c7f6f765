// agent/tool_families.h: the tool families offered on demand (ssh, gh, json_query, Linear,
// lean_check, memory, session search): their rows, the growers that append them when missing, and
// the detectors that read a history for a use of them. Used on the agent's thread.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"
#include "agent/history_facts.h"
#include "agent/tool_table.h"
#include "platform/installed.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// One row of a family.
struct ToolFamilyRow {
    std::string_view family; // "ssh", "gh", "json_query", "linear", "lean", "memory", "sessions"
    std::string_view name;
    std::string_view description;
    std::string_view schema;
};
// Appends the family's rows that are missing, in order; answers whether any was added.
bool tool_family_add(std::vector<ai::OfferedToolRow>& offered, std::string_view family);

// What the history shows a use of (ssh, gh, json_query, Linear), from one reading of it that stops
// once all four are found.
struct HistoryFamilies {
    bool ssh = false;
    bool gh = false;
    bool json_query = false;
    bool linear = false;
};
HistoryFamilies history_families(std::span<const ai::ChatMessage> history);
// An issue key ("ENG-123") or the word "linear" standing alone.
bool text_calls_for_linear(std::string_view text);

// What a reading of a growing history for "does any message hold" found, kept so the next reading
// reads only the messages added since. The last messages are read every time (notes still join the
// person's newest message, text the newest answer); a history that shrank, whose storage moved, or
// whose first or last kept message is another one is read again from the start, and so is one
// whose matching message no longer matches. A rewrite in place (a fold) calls `forget`.
class HistoryScanMemo {
public:
    template <class Holds>
    bool any(std::span<const ai::ChatMessage> history, Holds holds)
    {
        if (!kept_still_holds(history))
            forget();
        if (m_hit) {
            if (holds(history[*m_hit]))
                return true;
            forget();
        }
        const size_t settled = history.size() > OPEN_TAIL ? history.size() - OPEN_TAIL : 0;
        for (; m_read < settled; ++m_read)
            if (holds(history[m_read])) {
                m_hit = m_read++;
                keep(history);
                return true;
            }
        keep(history);
        for (size_t m = std::max(settled, m_read); m < history.size(); ++m)
            if (holds(history[m]))
                return true;
        return false;
    }
    // As after a reading that found no message holding it: what is known of the history without
    // reading it.
    void seed_unmatched(std::span<const ai::ChatMessage> history)
    {
        forget();
        m_read = history.size() > OPEN_TAIL ? history.size() - OPEN_TAIL : 0;
        keep(history);
    }
    void forget()
    {
        m_read = 0;
        m_hit.reset();
        m_storage = nullptr;
    }

private:
    static constexpr size_t OPEN_TAIL = 2;
    struct Mark {
        const ai::ContentBlock* blocks = nullptr;
        size_t count = 0;
        ai::Role role = ai::Role::User;
        bool operator==(const Mark&) const = default;
    };
    static Mark mark_of(const ai::ChatMessage& message)
    {
        return {message.blocks.data(), message.blocks.size(), message.role};
    }
    bool kept_still_holds(std::span<const ai::ChatMessage> history) const
    {
        return m_read == 0 || (history.data() == m_storage && m_read <= history.size() &&
                               mark_of(history.front()) == m_first && mark_of(history[m_read - 1]) == m_last);
    }
    void keep(std::span<const ai::ChatMessage> history)
    {
        m_storage = history.data();
        if (m_read > 0) {
            m_first = mark_of(history.front());
            m_last = mark_of(history[m_read - 1]);
        }
    }

    const ai::ChatMessage* m_storage = nullptr;
    size_t m_read = 0; // messages [0, m_read) are read
    std::optional<size_t> m_hit;
    Mark m_first;
    Mark m_last;
};

// The growers over the agent's history: ssh and gh need `bash`, json_query needs `read`; Linear
// needs the session's wish and a ready client; lean_check needs forcing or Lean evidence.
// Whether a conversation is about Lean (so `lean_check` is offered), installed by the proof
// checker's set-up.
using LeanMentionTest = std::function<bool(std::span<const ai::ChatMessage>)>;
extern platform::Installed<LeanMentionTest> LEAN_MENTION_TEST;

class HistoryToolFamilyGrowers : public ToolFamilyGrowers {
public:
    explicit HistoryToolFamilyGrowers(const std::vector<ai::ChatMessage>* history) : m_history(history) {}

    Result<bool> grow(std::string_view family, std::vector<ai::OfferedToolRow>& offered, bool asked) override;
    Result<bool> history_mentions(std::string_view what) override;
    // The agent's history moves with the agent: each request points the growers at it again.
    void history_rebind(const std::vector<ai::ChatMessage>* history) { m_history = history; }
    bool reads(const std::vector<ai::ChatMessage>* history) const { return m_history == history; }

    // Set when the session's allowed tools name a Linear tool (every tool is allowed until an agent
    // type's list says otherwise); spent once the history asks.
    bool linear_wanted = false;
    bool lean_forced = false;
    // A turn is running: a lean_check offered without evidence stays until it ends.
    bool turn_running = false;
    // Makes the Linear client ready and answers whether its key is set; "not available yet" until
    // the session set-up installs it over the session's client. Dropped when it is not ready.
    std::function<Result<bool>()> linear_client_ready = [] {
        return Result<bool>(std::unexpected(Error::not_available("Linear client")));
    };

private:
    // Declared before `lean_evidence`, which keeps what it read here.
    std::shared_ptr<HistoryScanMemo> m_lean_read = std::make_shared<HistoryScanMemo>();

public:
    // Whether the history shows Lean evidence; "not available yet" until the proof checker installs
    // its test (LEAN_MENTION_TEST). The test is asked of the messages added since the last time.
    std::function<Result<bool>(std::span<const ai::ChatMessage>)> lean_evidence =
        [read = m_lean_read](std::span<const ai::ChatMessage> h) {
            if (const auto test = LEAN_MENTION_TEST.get())
                return Result<bool>(read->any(h, [&test](const ai::ChatMessage& message) {
                    return test(std::span<const ai::ChatMessage>(&message, 1));
                }));
            return Result<bool>(std::unexpected(Error::not_available("proof checker")));
        };

    // Whether the history shows a use of "ssh", "gh", "json_query" or "linear" (as history_families
    // reads it), reading only what was added since the last time.
    bool history_calls_for(std::string_view family);
    // The readings of the history as it stands start from what its facts say none of it holds.
    void history_facts_seed(const HistoryFacts& facts);
    void history_rewritten() override;

private:
    const std::vector<ai::ChatMessage>* m_history;
    HistoryScanMemo m_ssh_read;
    HistoryScanMemo m_gh_read;
    HistoryScanMemo m_json_read;
    HistoryScanMemo m_linear_read;
};

struct AgentState;

// The agent's own growers over `history`, made when the session installed none and pointed at
// the history again otherwise; none when the session installed growers of its own.
HistoryToolFamilyGrowers* history_growers_of(AgentToolState& tools, const std::vector<ai::ChatMessage>* history);

// Points the agent's own growers (when it has them) at its history as it stands now: an agent
// state that moved since they were made (the run set-up hands it to the worker) left them on
// the old one. Called before every table build that may read the history.
void history_growers_rebind(AgentState& agent);

// Forces lean_check on or lets the history decide again. Off removes the row when offered; on
// leaves the adding to the next table build. While a turn runs, a change (made or asked for)
// marks the tool list changed.
void lean_forcing_set(AgentState& agent, bool on);

} // namespace quarnel::agent
