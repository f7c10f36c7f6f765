// session/handoff_file.h: the restart hand-off file: what a session that restarts in place (the
// same process, a new program image) leaves for its successor, written privately and read once.
// Only a file of this user, written by this very process within the last minute, is believed;
// it never grants the yolo mode, and its prompts wait in the input for the person's Enter. Any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace quarnel::session {

struct HandoffState; // session/launch_steps.h

inline constexpr uint32_t HANDOFF_VERSION = 1;
inline constexpr std::chrono::seconds HANDOFF_MAX_AGE{60};
inline constexpr size_t HANDOFF_MAX_BYTES = 4 * 1024 * 1024;

// Where a job that runs on another host through ssh runs, and how its stop reaches it there: the
// destination, the job's name on the host, the key and jump host of its connection.
struct HandoffRemote {
    std::string host;
    std::string tag;
    std::optional<std::string> key;
    bool accept_new = false;
    std::optional<std::string> jump;
    bool operator==(const HandoffRemote&) const = default;
};

// A background job that crosses the restart: its number, its process group and the descriptors
// (output pipes, a pidfd of its process) that stay open across the exec. The group is only used
// through a pidfd that shows the process still alive. The log, the output counts and the mark
// let the successor go on with the same job rather than a fresh one: its log keeps the output of
// before the restart, and what the model already read stays read.
struct HandoffJob {
    uint32_t id = 0;
    uint32_t group = 0;
    std::string command;
    std::vector<int> fds;
    std::optional<std::string> log;  // the job's output log file
    uint64_t total = 0;              // output bytes seen so far
    uint64_t read = 0;               // of which already consumed
    std::optional<std::string> mark; // the job's name; never empty, no NUL, no colon
    std::optional<HandoffRemote> remote; // keys `remote_*`; present with `remote_host`
    bool operator==(const HandoffJob&) const = default;
};

// What the terminal UI restores at the start of the successor and collects at the end.
struct HandoffUi {
    std::string draft;
    uint64_t cursor = 0;
    bool inline_run = false; // key `inline`
    std::optional<std::string> said;
    std::string from;
    int64_t at = 0;     // seconds since 1970
    int64_t offset = 0; // seconds east of UTC
    std::optional<std::string> stash;
    uint64_t stash_cursor = 0;
    std::vector<std::pair<std::string, bool>> stash_files;
    std::vector<std::string> queue;
    std::optional<std::string> prev_persona;
    std::optional<std::string> failed_target;
    std::string first;
    std::string into;
    std::string model; // MODEL or MODEL@ACCOUNT
    bool resume_auto = false;
    bool operator==(const HandoffUi&) const = default;
};

// The file's text for `state`, written by process `pid`.
std::string handoff_encode(const HandoffState& state, uint32_t pid);

// The record of a file's text for process `pid`: refused ("the restart hand-off was not used: …")
// when damaged, of another version or written by another process. A "yolo" mode is read as no
// mode at all.
Result<HandoffState> handoff_decode(std::string_view text, uint32_t pid);

// Writes the hand-off for this process, readable by this user only.
Result<void> handoff_file_write(const std::filesystem::path& path, const HandoffState& state);

// Reads a hand-off once (the file is removed whatever it held): a regular file of this user with
// no access for others, written within the last minute by this process; else the refusal's line.
// When such a file cannot be used (damaged, another version), the jobs it lists as this process's
// are ended and their descriptors closed.
Result<HandoffState> handoff_file_read(const std::filesystem::path& path);

} // namespace quarnel::session
