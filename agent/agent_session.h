// agent/agent_session.h: what the agent loop keeps for a session beside the agent record:
// the request-assembly record, the tool-call batch runner the session installs, the inbox of peer
// letters and swarm posts, and the bookkeeping of the last send. Used on the thread holding the
// agent state; only the inbox (behind its mutex) is shared with other threads.
#pragma once

#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"
#include "ai/side_slot.h"
#include "agent/agent_state.h"
#include "agent/pair_connector.h"
#include "agent/connection_result.h"
#include "agent/journal/records/agy_cli_record.h"
#include "agent/stall_effort.h"
#include "agent/request_prepare.h"
#include "agent/run/run_state.h"
#include "agent/side_inbox.h"
#include "agent/turn_records.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view TEXT_TOOLS_NOT_AVAILABLE = "tool-call execution is not available yet";

// The bit of `AgentTurnScratch::change_flags` that says the duties changed while a turn ran.
inline constexpr uint32_t SESSION_CHANGED_DUTIES = 1u << 0;

// Runs one answer's tool calls and answers one result per call, in the calls' order. Installed by
// the session; the loop appends the results to the history itself.
class ToolBatchRunner {
public:
    virtual ~ToolBatchRunner() = default;
    virtual std::vector<ai::ToolResultBlock> run(AgentState& agent, ProviderConnection& connection,
                                                 std::span<const ai::ToolUseBlock> calls, TurnListener& listener) = 0;
    // After a batch's results and the step's other notes are in the history.
    virtual void checkpoint(AgentState&, uint32_t /*step*/, TurnListener&) {}
    // The agent started on another history: what the tools kept of the old conversation (the
    // person's messages waiting for its turn, the files its model read) goes.
    virtual void history_adopted() {}
};

// Answers whether a letter's sender is a peer that the peers service has authenticated and the
// person trusts. Without one installed, no letter carries any authority.
class PeerAuthority {
public:
    virtual ~PeerAuthority() = default;
    virtual bool authenticated_and_trusted(std::string_view sender) = 0;
};

// The running time of a run's steps: what the finished steps took and the start of the one
// that runs now.
struct TurnClock {
    std::chrono::nanoseconds earlier{0};
    std::optional<std::chrono::steady_clock::time_point> step_started;
};

// One conversation's state besides its history, parked while the agent is in another.
struct ParkedConversation {
    RequestFoldBook fold;
    PromptCacheClock cache;
    CacheBreakTracking cache_break;
    std::optional<uint64_t> previous_fingerprint;
    std::optional<uint64_t> request_fingerprint;
    std::optional<uint64_t> last_input_tokens;
    // The exchange's cache marks not reported yet.
    bool cache_invalidated = false;
    bool history_cleared = false;
    std::vector<std::string> cleared_items;
    std::optional<std::array<uint64_t, 2>> pending_cache_report;
    AgentRequestState request;
    // Whether the conversation's requests carry the configuration's own system prompt.
    bool plain_prompt = false;
    // The history's recalled facts, delivered notes and injected memory notes.
    std::vector<RecalledItem> recalled;
    std::vector<DeliveredItem> delivered;
    std::vector<MemoryNote> memory_notes;
};

// The conversation the agent is in (empty key: none yet), who is told when it changes, and the
// others, parked by key.
struct ConversationSlots {
    std::string current_key;
    std::function<void(std::string_view key)> on_change;
    std::unordered_map<std::string, ParkedConversation> parked;
};

// A call of the newest answer whose arguments did not parse as JSON: its id, the arguments as
// received, and whether the answer ended at the output limit.
struct MalformedCallRecord {
    std::string id;
    std::string raw;
    bool cut_off = false;
    bool operator==(const MalformedCallRecord&) const = default;
};

struct AgentTurnScratch {
    RequestAssemblyState assembly;
    std::shared_ptr<ToolBatchRunner> tool_runner;
    // Written when an answer is recorded; the next tool-call batch takes the list whole.
    std::vector<MalformedCallRecord> malformed_calls;
    // Pictures and documents the last batch's calls produced; the loop sends them behind the
    // batch's results.
    std::vector<ai::ContentBlock> pending_attachments;
    // What the conversation's attachments may weigh together (at most 20 of them are kept).
    uint64_t attachment_byte_limit = uint64_t{12} << 20;
    std::shared_ptr<SideInbox> inbox = std::make_shared<SideInbox>();
    std::shared_ptr<PersonMessageQueue> person_messages = std::make_shared<PersonMessageQueue>();
    std::shared_ptr<PeerAuthority> peer_authority;
    bool question_asker = false; // the front end can put `question` calls to the person
    // The session's side slot, shared with the side question's asker; none without one.
    std::shared_ptr<ai::SideSlot> side_slot;
    // The duties the running turn was built with (recorded when a run starts), and the marks a
    // change of the duties while it runs sets: the duties bit of `change_flags` and its own mark.
    std::optional<std::string> turn_duties;
    uint32_t change_flags = 0;
    bool duties_changed_mark = false;
    // The loop's opening steps, checks, attachment passes and run wrappers.
    LoopRunState run;

    // The person's message of the last run, when the loop took it up, and the side items taken
    // into it.
    std::optional<size_t> person_message_index;
    std::chrono::steady_clock::time_point person_message_taken{};
    // Histories installed so far: what the tool calls kept about the old one starts afresh.
    uint64_t history_installs = 0;
    std::vector<SideItem> taken_items;

    // The last send; its controls, shared with the side question's snapshot (none before the
    // first request).
    uint64_t last_request_size = 0;
    std::shared_ptr<const ai::RequestControls> last_request_controls;
    // The controls the last request of any dialect carried: what the status line says was sent.
    std::shared_ptr<const ai::RequestControls> sent_controls;
    bool timing_present = false;
    uint64_t first_byte_ms = 0;
    uint64_t longest_gap_ms = 0;
    uint64_t prompt_size = 0;
    bool text_shown_last = false;
    TurnClock clock;
    // The agy conversation the session records (resumed from its journal, then the delegate's
    // snapshot after each exchange); `agy_session_new` asks the next turn to offer it to the
    // connection.
    std::optional<AgyResumeState> agy_session;
    bool agy_session_new = false;
    // A stall carried over from the previous model, and the two marks that hand a stall up.
    bool stall_carried = false;
    bool stall_hand_up = false;
    bool stall_hand_up_unless_text = false;
    // The effort a stall raised for the rest of the turn.
    StallEffort stall_effort;
    // The pair partner's connector, installed before a pair turn, and the turn's `ask_partner`
    // questions so far.
    std::unique_ptr<PairConnector> pair_connector;
    uint8_t ask_partner_questions = 0;
    ConversationSlots conversations;
};

// The agent's scratch record, made on first use.
AgentTurnScratch& agent_turn_scratch(AgentState& agent);
// A resumed session's recorded agy conversation (or none): kept in the agent state and offered to
// the connection before the next exchange.
void agent_agy_resume_restore(AgentState& agent, std::optional<AgyResumeState> recorded);
// The history was rewritten here (rewound, compacted). agy keeps its own copy of the conversation
// and cannot rewind it: on agy-cli the next exchange stops agy's conversation and delivers the
// history as it now stands in a new one.
void agent_agy_history_rewritten(AgentState& agent);
// The history was folded as the request was built: the same, and a recorded agy conversation
// still waiting to be offered is dropped (it holds the history before the fold).
void agent_agy_history_folded(AgentState& agent);
// Whether the person sent the words waiting for the running turn now, so that the running step
// is to end where it is (steer_cut_request). Any thread.
bool agent_steer_cut_raised(const AgentState& agent);

// Installs the session's tool-call batch runner; none means every call is answered with an error.
void agent_tool_runner_install(AgentState& agent, std::shared_ptr<ToolBatchRunner> runner);

// Takes every waiting item (and what the inbox's `pull` gives) as the text blocks that go into
// the history: the peer letters in arrival order, each reported to the listener as it is taken,
// then the swarm posts and notes in their order. The taken
// items are remembered so that a cancelled turn can give them back.
std::vector<ai::ContentBlock> agent_inbox_collect(AgentState& agent, TurnListener& listener);

// Posts the swarm posts that arrived since the run's opening into the history before a request:
// onto the newest message when it is the user's, else as a user message of their own. Peer
// letters wait for the next opening. Answers how many were posted.
size_t crew_posts_deliver(AgentState& agent);

// A step starts or ends at `now`; the time of an ended step joins the earlier time (saturating).
void turn_clock_step_begin(TurnClock& clock, std::chrono::steady_clock::time_point now);
void turn_clock_step_end(TurnClock& clock, std::chrono::steady_clock::time_point now);
// The earlier steps' time plus the running step's time so far, saturating; a start after `now`
// counts nothing.
std::chrono::nanoseconds turn_running_time(const TurnClock& clock, std::chrono::steady_clock::time_point now);

// The text a peer letter enters the history as: it says whether the sender carries authority.
std::string peer_letter_text(const SideItem& item, bool trusted);

// A cancelled turn takes the person's message of the last run out of the history: the peer letters
// and swarm posts taken with it go back to the front of the inbox. False when the newest user
// message is no longer that message (nothing is changed then).
bool cancelled_turn_message_remove(AgentState& agent);

// The history was replaced or edited in place: what the tool growers kept of their readings of it
// is dropped, so the next request reads it whole again. The growers notice a history that shrank
// or moved on their own, but not one installed in storage they read before nor an edit of an
// earlier message.
void agent_history_readings_forget(AgentState& agent);

} // namespace quarnel::agent
