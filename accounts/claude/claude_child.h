// accounts/claude/claude_child.h: one running claude child (ClaudeSession), how it is started
// for a connection (command line, environment, stderr capture), how its end is described, and
// how it is ended without breaking a credential refresh; a session belongs to one thread at a
// time, its ClaudeProcess is shared with the exchange's watchdog under its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/claude/claude_error.h"
#include "accounts/claude/claude_models.h"
#include "accounts/claude/claude_rate_limits.h"
#include "accounts/claude/home_locks.h"
#include "json/writer.h"
#include "platform/child_process.h"
#include "platform/file.h"

namespace quarnel::accounts {

// The child's process behind a lock: ending it holds the lock, so two threads end it one after
// the other and the second finds it ended.
struct ClaudeProcess {
    std::mutex lock;
    uint32_t pid = 0;
    std::optional<platform::ChildExit> exit; // set once the child was reaped
    bool group_signalled = false;            // its group was killed once, claude's own children with it
};

// What a session tells the watch of the exchange it runs: a line was read, and which process
// to end when the exchange must stop. Implemented by the turn's watchdog.
class ClaudeWatch {
public:
    virtual ~ClaudeWatch() = default;
    virtual void activity() = 0;
    virtual void attach(const std::shared_ptr<ClaudeProcess>& process) = 0;
    // No process is to be ended any more (an update runs between two sessions).
    virtual void detach() = 0;
    // Whether the watch ended the exchange: a read then stops waiting for claude's output, which a
    // child claude left behind may hold open.
    virtual bool fired() = 0;
};

// The facts of a claude-code connection a child is started from.
struct ClaudeConnectionSettings {
    ClaudeLaunchSpec launch;
    std::string model;
    std::string account = "claude-code";
    std::vector<std::filesystem::path> credentials;
    std::optional<std::filesystem::path> state_dir;
    std::optional<std::string> expected_account;
    bool bridge = true; // the stream-json command line and environment are added
    std::optional<std::string> sign_in_command; // slots: "quarnel login ACCOUNT"
    uint8_t version_mode = 0;                   // claude_code_version_note
    // The account's capability record with the model it was made for, when the caller has one.
    std::optional<ai::capability::CapabilityScope> capability_scope;
};

std::optional<std::filesystem::path> claude_home_of(const ClaudeConnectionSettings& settings);

// A tools/call of claude that waits for the agent loop to run the tool.
struct PendingToolCall {
    std::string tool_use_id; // raw body of _meta's "claudecode/toolUseId"
    std::string request_id;  // the control request's, unescaped
    std::string rpc_id;      // raw JSON of the message's id, "0" without one
};

struct ClaudeAssistantError {
    std::string error;
    std::string api_error;
    std::optional<uint16_t> status;
};

inline constexpr size_t CLAUDE_READ_BUFFER = 65536;

struct ClaudeSession {
    platform::Fd stdin_pipe; // closed once the session's input ends
    std::shared_ptr<ClaudeProcess> process;
    platform::Fd stdout_pipe;
    std::vector<char> read_buffer = std::vector<char>(CLAUDE_READ_BUFFER);
    size_t read_pos = 0;
    size_t read_len = 0;
    std::string line;
    json::JsonWriter writer;
    std::string out_line;
    uint32_t request_counter = 0;
    ClaudeWatch* watch = nullptr;
    platform::Fd stderr_capture;
    std::optional<std::filesystem::path> state_dir;
    ClaudeLaunchSpec launch;
    std::optional<std::filesystem::path> home;
    std::string model;
    std::string account;
    std::vector<FileStamp> stamps;
    std::optional<std::string> expected_account;
    std::vector<std::pair<std::string, uint64_t>> learned_windows;
    std::optional<std::pair<std::string, uint64_t>> last_learned_window;

    // The MCP bridge.
    std::string tools_text;
    std::vector<PendingToolCall> pending;

    // The conversation.
    uint64_t registry_sequence = 0; // its record of the live sessions' model lists, 0 for none
    std::optional<ai::capability::CapabilityScope> capability_scope;
    std::optional<ClaudeScopeStamp> scope_stamp; // what its record's scope was when last synced
    bool conversation_started = false;
    bool interrupted = false;
    std::string current_model;
    std::string current_effort;
    bool current_fast = false;
    std::string system_text;
    std::string stored_tools;
    size_t seen_messages = 0;

    // The reading of an answer.
    bool thinking_seen = false;
    bool bridge_tool_seen = false;
    bool rate_limit_seen = false;
    // The last rate-limit event's reading, until the connection takes it for the turn's report.
    std::optional<ClaudeRateLimitSnapshot> rate_limits;
    std::optional<ClaudeAssistantError> last_assistant_error;
    std::string event_buffer;
};

// Starts a child for the connection; `probe` leaves CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC out.
ClaudeResult<ClaudeSession> claude_session_spawn(const ClaudeConnectionSettings& settings, bool probe);

// The child's command line after the program and its environment, as spawning builds them.
std::vector<std::string> claude_child_args(const ClaudeConnectionSettings& settings);
std::vector<std::string> claude_child_env(const ClaudeConnectionSettings& settings, bool probe,
                                          std::vector<std::string> inherited);

// Makes the watch the session's current one (none clears it) and hands it the process.
void claude_watch_attach(ClaudeSession& session, ClaudeWatch* watch);

// None while the child still runs, else its end as one classified line.
std::optional<ClaudeError> claude_exit_report(ClaudeSession& session);
// "exit code: N" (hexadecimal with "0x" past the top bit), or "signal N".
std::string claude_exit_status_text(const platform::ChildExit& exit);
// The last three non-empty lines of a stderr tail, joined with " · ".
std::string claude_stderr_excerpt(std::string_view tail);

// Ends the child once no refresh of the home is under way (at most 15 s of waiting).
void claude_child_end_after_refresh(ClaudeProcess& process, const std::optional<std::filesystem::path>& home);

// Ends every running claude child of the program (each after any refresh of its home): the
// in-place restart calls it before the program replaces itself.
void claude_children_end_all();

// Closes stdin, ends the child after any refresh, sweeps the home's locks and lets go of all.
void claude_session_close(ClaudeSession& session);

} // namespace quarnel::accounts
