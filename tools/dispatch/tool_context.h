// tools/dispatch/tool_context.h: the per-session context every tool call borrows: where it runs,
// the shared records the file tools keep (read-set, checkpoints), the output budget, the cancel
// flag, the job table, the queues a job wait watches and the optional service handles. Shared by
// every call of a session, also by calls running at once; each shared part carries its own lock.
#pragma once

#include "agent/permissions/judged_paths.h"
#include "agent/side_inbox.h"
#include "agent/run/todo_clock.h"
#include "tools/dispatch/tool_services.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// Kept by the file tools: what the session read, wrote or edited, with content fingerprints.
struct ReadSet;
// The session's file checkpoints, taken before a write or edit changes a file.
struct CheckpointStore;
// The session's background jobs.
struct JobTable;
// The code index as the tools see it.
struct CodeIndexService;
// Schedules, memory and past-session search of the session.
class ScheduleService;
class MemoryService;
class SessionSearchService;

// A command's time limits in milliseconds: the default, and the ceiling `timeout_ms` cannot pass.
inline constexpr uint64_t COMMAND_DEFAULT_LIMIT_MS = 120'000;

// The defaults of a new context, until the session's settings give `bash_timeout` and
// `tool_output_bytes`.
inline constexpr uint64_t TOOL_CONTEXT_BASH_TIMEOUT_S = 1800;
inline constexpr uint64_t TOOL_CONTEXT_OUTPUT_BUDGET = 32768;

struct ToolContext {
    std::filesystem::path working_dir; // absolute; relative paths are joined to it
    // Tells the contexts of one process apart ("0", "1", ...).
    std::string instance;
    std::shared_ptr<ReadSet> read_set;
    std::shared_ptr<agent::TodoList> todo;
    std::shared_ptr<CheckpointStore> checkpoints;
    // Bytes a tool's text may take; 0 means no cap at every tool boundary.
    uint64_t output_budget = 0;
    // Set when the turn is cancelled, and, while a ToolCallStopScope lives, when the person sends
    // their waiting words now; none: never.
    CancelFlag cancel;
    // While a ToolCallStopScope lives: the turn's own stop, which a command watches alone (words
    // sent now send it to the background instead). None: `cancel` is the turn's stop.
    CancelFlag turn_stop;
    uint64_t command_default_ms = COMMAND_DEFAULT_LIMIT_MS;
    // The session's ceiling on one command: the `bash_timeout` setting (0: no ceiling).
    uint64_t command_ceiling_ms = TOOL_CONTEXT_BASH_TIMEOUT_S * 1000;

    // Present: the job tools are served and a command over its limit goes on as a job.
    std::shared_ptr<JobTable> jobs;
    std::string job_scope; // names the session's job logs
    // The person asked to send the running command to the background (Ctrl+B).
    std::function<bool()> background_requested;
    // A job wait ends early when the person wrote (answers true) or a peer's letter is waiting.
    std::function<bool()> person_message_waiting;
    std::shared_ptr<agent::SideInbox> peer_letters;
    // The person's messages waiting for the turn's next step; emptied when the agent starts on
    // another history. A context made by `tool_context_waiting_on` answers the wait from it.
    std::shared_ptr<agent::PersonMessageQueue> person_messages;

    // The files the permission gate judged for the running batch (a file tool opens only the file
    // its call was judged on) and the paths walled off from reading (the walks of grep and outline
    // skip them). None: no gate judged the calls (nothing is compared or skipped).
    std::shared_ptr<const agent::JudgedPaths> judged_paths;

    std::shared_ptr<CodeIndexService> code_index;
    // `inject`: the most tokens an answer may hold (0: 12000), and the project context the
    // conversation already holds, against which a new answer is sent as its changes.
    uint64_t inject_token_limit = 0;
    std::shared_ptr<const std::string> inject_snapshot;
    // The current model's context window in tokens; none while unknown. Kept current by the
    // tool-call batch, which sees the model the calls answer to.
    std::optional<uint64_t> model_window;

    // Present: the tools of that service are served; absent, their names are unknown tools.
    std::shared_ptr<WebService> web;
    std::shared_ptr<BooksService> books;
    std::shared_ptr<LinearService> linear;
    std::shared_ptr<ImageService> image;
    std::shared_ptr<ScheduleService> schedules;
    std::shared_ptr<MemoryService> memory;
    std::shared_ptr<SessionSearchService> session_search;
};

// A fresh context: working directory ".", the next instance text of the process, the default
// bash time-out and output budget, fresh read-set, todo list and checkpoints, nothing else.
std::shared_ptr<ToolContext> tool_context_new();

// Gives the context the queue of the person's waiting messages and makes its job waits end early
// while the queue holds one.
void tool_context_waiting_on(ToolContext& context, std::shared_ptr<agent::PersonMessageQueue> queue);

// What the context kept of a conversation goes when the agent starts on another history: the
// person's waiting messages are dropped (under the queue's lock) and the read-set starts afresh, so
// that no file counts as read by a model that no longer sees the read. Between turns only.
void tool_context_history_adopted(ToolContext& context);

// The result of a call that the person's words sent now ended while it ran.
inline constexpr std::string_view TEXT_CALL_CUT_FOR_WORDS = "the call was interrupted: the person's words came first";

// While it lives, the calls of the context watch a flag of their own in `cancel` when a front end
// offered the cut on `steering` (`agent::steer_cut_offer`): raised when the person sends the
// waiting words now (the cut) and when the front end stops the turn (`agent::steer_turn_stop`),
// each by its sender, so that a call waiting on the network or on a child program ends at once
// for either, while the turn itself goes on with the words. On its end `cancel` is the turn's
// stop again. Made and ended while no call of the context runs. Without such a queue, `cancel`
// is simply the turn's stop.
class ToolCallStopScope {
public:
    ToolCallStopScope(ToolContext& context, CancelFlag stop, std::shared_ptr<agent::PersonMessageQueue> steering);
    ~ToolCallStopScope();
    ToolCallStopScope(const ToolCallStopScope&) = delete;
    ToolCallStopScope& operator=(const ToolCallStopScope&) = delete;

private:
    ToolContext& m_context;
    CancelFlag m_stop;
    std::shared_ptr<agent::PersonMessageQueue> m_steering; // none: the calls watch the turn's stop
};

// Whether the running calls were ended for the person's words sent now: their flag is raised and
// the turn's own stop is not. Any thread.
bool tool_calls_cut(const ToolContext& context);

// The turn's own stop as the context holds it, whether or not a ToolCallStopScope lives.
const CancelFlag& tool_context_turn_stop(const ToolContext& context);

} // namespace quarnel::tools
