// tools/ssh/pipe.h: commands over a kept `ssh` child running `sh -s`: the framed script of one
// exchange, the marker lines that end its output, the handshake that opens a pipe and the
// classes of a failed connection; any thread (one call per kept child at a time).
#pragma once

#include "tools/ssh/run_captured.h"
#include "tools/ssh/ssh_failure.h"
#include "tools/ssh/tool_state.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::tools {

// The most stdin text a kept pipe carries; more goes through a fresh `ssh`.
inline constexpr size_t SSH_PIPE_STDIN_MAX = 32768;

// One POSIX shell word: the text in single quotes, each `'` written as `'\''`.
std::string sh_single_quote(std::string_view text);

// The class of a failed connection by the phrases of ssh's error output (searched in a fixed
// order, the host-key phrases first).
SshConnectionKind ssh_connection_kind_of(std::string_view err);

// Where the pattern (LF + marker) first stands followed by LF or CR LF; with `with_status`
// followed by ":", a 32-bit decimal number and LF or CR LF, whose value is given too.
struct PipeMarkerMatch {
    size_t position = 0;
    int32_t status = 0;
};
std::optional<PipeMarkerMatch> pipe_marker_find(std::string_view window, std::string_view pattern, bool with_status);

// The framed script of one exchange with its marker.
std::string pipe_exchange_script(std::string_view command, const std::optional<std::string>& stdin_text,
                                 std::string_view marker);
// "__QUARNEL_PIPE_<pid>_<n>__" with the next n of the process-wide counter, skipping any that
// the command or the stdin text holds.
std::string pipe_marker_next(std::string_view command, const std::optional<std::string>& stdin_text);

struct PipeNotTaken {}; // the kept pipe is busy: run the command with a fresh ssh
using PipeRunAnswer = std::variant<SshCaptured, SshFailure, PipeNotTaken>;

// Runs the command over the kept pipe of its key, opening (or reopening) it first.
PipeRunAnswer ssh_pipe_run(SshToolState& state, const SshDestination& destination, std::string_view command,
                           const std::optional<std::string>& stdin_text, const SshOptions& options,
                           const SshCallLimits& limits);

} // namespace quarnel::tools
