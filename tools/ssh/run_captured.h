// tools/ssh/run_captured.h: runs one `ssh` or `scp` child to its end with a standard input
// source (nothing, an open file, bytes, or a local directory sent as a tar stream) and its
// output captured under the call's time limit, output cap and cancel check; the calling thread
// waits, with one writer thread when the input is fed through a pipe (not waited for when bytes
// feed a run that may go on as a job).
#pragma once

#include "platform/child_spawn.h"
#include "platform/error.h"
#include "tools/shell/runner.h"
#include "tools/ssh/ssh_failure.h"
#include "tools/ssh/tar/tar_header.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quarnel::tools {

// How long one call may take, what it may keep, and whether it was called off.
struct SshCallLimits {
    std::optional<std::chrono::milliseconds> time_limit; // none: no limit
    uint64_t output_cap = 0;                             // bytes per stream; 0: no cap
    std::function<bool()> cancelled;                     // may be empty
    std::optional<std::string> run_name;                 // the child's QUARNEL_RUN, scoped
    std::optional<HandoffConfig> job;                    // the run may become a job of the session
};

// What the child reads: nothing (the null device), an open descriptor the caller keeps, these
// bytes, or the tar stream of this local directory.
struct SshStdinDirectory {
    std::filesystem::path dir;
};
using SshStdinSource = std::variant<std::monostate, int, std::string, SshStdinDirectory>;

struct SshCaptured {
    std::string out;
    std::string err;
    std::optional<int32_t> exit_code; // none when it did not end by itself
    bool timed_out = false;
    bool cancelled = false;
    bool truncated = false;
    bool reopened = false; // a kept pipe had to be opened anew although one had been open
    bool dropped = false;  // the kept pipe was lost during the call (not by a time-out or cancel)
    // A run that went on as a background job: its id and process group.
    std::optional<std::pair<uint32_t, uint32_t>> job;
    // What feeding the input met (a directory's tar stream): its first error, and what was sent.
    std::optional<Error> writer_error;
    ssh::TarStats sent;
};

// The time left of a limit after `since`, never below zero; none stays none.
std::optional<std::chrono::milliseconds> ssh_time_left(const std::optional<std::chrono::milliseconds>& limit,
                                                      std::chrono::steady_clock::time_point since);

// Starts the child and waits for it. Exit status 255 (ssh's own failure) has its CR LF pairs
// of the error output turned into LF.
std::expected<SshCaptured, SshFailure> ssh_run_captured(platform::SpawnRequest request, const SshStdinSource& input,
                                                        const SshCallLimits& limits);

} // namespace quarnel::tools
