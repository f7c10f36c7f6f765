// session/worker/side_question_thread.h: the thread that answers the person's side questions
// about the conversation while the working model goes on: one question at a time from its queue,
// a snapshot of the conversation asked of the UI (waited for at most 30 s), the conversation
// prepared once per text, one read-only model step, and the steps reported as side-answer events.
// The thread owns its state; it shares only the snapshot slot and each request's cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "agent/agent_state.h"
#include "ai/content_block.h"
#include "ai/dialects/provider_request.h"
#include "ai/side/side_messages.h"
#include "ai/stream/wire_dialect.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/worker/job_channel.h"
#include "tools/dispatch/tool_context.h"

namespace quarnel::session {

inline constexpr std::chrono::seconds SIDE_SNAPSHOT_WAIT{30};
inline constexpr std::string_view TEXT_SIDE_CLOSING = "the session is closing";
inline constexpr std::string_view TEXT_SIDE_LATE = "the conversation did not come to hand in time";
inline constexpr uint8_t SIDE_STEP_TEXT = 4;
inline constexpr uint8_t SIDE_STEP_FAILED = 6;

struct SideQuestionRequest {
    std::string question;
    uint32_t number = 0;
    bool reuse_snapshot = false;
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    // The side conversation's answered exchanges before this question, in order.
    std::vector<ai::SideExchange> earlier;
};

// The requests' queue: many senders, the thread the one receiver; closing ends the thread.
class SideQuestionQueue {
public:
    // False once closed (the request is dropped).
    bool send(SideQuestionRequest request);
    // Waits for the next request; none once closed and empty.
    std::optional<SideQuestionRequest> receive();
    void close();

private:
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<SideQuestionRequest> m_queue;
    bool m_closed = false;
};

// What the UI hands over of the conversation.
struct SideSnapshot {
    std::string conversation;
    std::shared_ptr<const void> handle;
    std::string first;  // the model label: the model, or MODEL@ACCOUNT with an account
    std::string second; // the provider part of the account (before its first "/")
    uint8_t flags = 0;
    // The controls of the session's last request (shared; none before its first request).
    std::shared_ptr<const ai::RequestControls> options;
    // The session's model and account, as the answer's statistics name them.
    std::string model;
    std::string account;
    // The conversation as a request carries it to the model: the turns' texts only (tool calls,
    // results and thinking left out), one message per turn of each side; the model's system
    // prompt; the connection's dialect (none: it takes no side question).
    std::vector<ai::ChatMessage> messages;
    std::string system_prompt;
    std::optional<ai::WireDialect> dialect;
    // The read-only tools the session offers its model, and the context their calls run in: the
    // session's own, with the deny rules on reading as they stood when the snapshot was taken and
    // no batch's judged files. Both empty: the side question runs without tools.
    std::vector<ai::OfferedToolRow> tools;
    std::shared_ptr<const tools::ToolContext> tool_context;
    // The program's configuration folder, whose keys no tool reads.
    std::optional<std::filesystem::path> config_dir;
};

// Shared with the UI: every delivery raises the counter and wakes the waiter.
struct SideSnapshotSlot {
    std::mutex lock;
    std::condition_variable delivered;
    uint64_t counter = 0;
    std::optional<std::variant<SideSnapshot, std::string>> content;
};
// The UI's delivery: a snapshot, or the error that stands in for one.
void side_snapshot_deliver(SideSnapshotSlot& slot, std::variant<SideSnapshot, std::string> content);

// The worker's answer to a snapshot request: the conversation's texts as the side question reads
// them ("Human:" and "Assistant:" turns; tool calls, results and thinking left out), with the
// session's model label, provider and last request's controls.
SideSnapshot side_snapshot_of(const agent::AgentState& agent);

// The side thread's way to the worker: the job sender while the session runs, else nothing. The
// sender keeps the worker's channel open: the UI empties the slot before it stops the worker.
struct SideJobSlot {
    std::mutex lock;
    std::optional<JobSender> sender;
};
// The snapshot request callback: posts the snapshot job; false when there is no worker to ask.
bool snapshot_request_post(SideJobSlot& slot);

// The conversation made ready for the model once per text; opaque here.
using SidePrepared = std::shared_ptr<const void>;
// None: nothing was prepared, and the step runs without it.
using SidePreparer = std::function<std::optional<std::expected<SidePrepared, std::string>>(std::string_view)>;

// What the step reports through while it runs; `post` answers false once the UI has gone, and
// the step stops posting then.
struct SideProgress {
    AppEventSender app;
    uint32_t number = 0;
    std::string collected;
    std::chrono::steady_clock::time_point started;
    bool can_post = true;
    bool post(AppEventSideAnswer event);
};
// The step's answer: its tag (0 or 1) with its texts and figures, or a failure text.
struct SideStepAnswer {
    uint8_t tag = 0;
    std::string text;
    std::vector<std::string> items;
    ai::Usage usage;
    SideAnswerEnding ending = SideAnswerEnding::Normal;
    std::string wanted_tool;
};
using SideStepResult = std::expected<SideStepAnswer, std::string>;
// The read-only model step over the snapshot.
using SideStep = std::function<SideStepResult(const SideQuestionRequest& request, const SidePrepared& prepared,
                                              const SideSnapshot& snapshot,
                                              const std::optional<std::filesystem::path>& cwd,
                                              const std::shared_ptr<std::atomic<bool>>& cancel, SideProgress& progress)>;

struct SideThreadState {
    AppEventSender app;
    std::shared_ptr<SideQuestionQueue> queue;
    std::shared_ptr<SideSnapshotSlot> slot;
    // Asks the UI for a fresh snapshot; false when it could not be asked.
    std::function<bool()> request_snapshot;
    SidePreparer prepare;
    SideStep step;
    std::optional<std::filesystem::path> cwd;
    // The preparation of the last conversation text.
    std::optional<std::string> prepared_text;
    SidePrepared prepared;
    std::chrono::milliseconds snapshot_wait = SIDE_SNAPSHOT_WAIT;
};

// The thread's body: runs until the queue is closed.
void side_question_thread_run(SideThreadState state);

} // namespace quarnel::session
