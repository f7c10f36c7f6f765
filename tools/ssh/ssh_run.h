// tools/ssh/ssh_run.h: one remote command on one host (over its kept pipe, or a fresh `ssh`
// when the pipe is busy or the input is large), the checks of a host list, of `stdin_file` and
// of `ssh_close`'s host; the calling thread waits.
#pragma once

#include "tools/ssh/run_captured.h"
#include "tools/ssh/ssh_failure.h"
#include "tools/ssh/tool_state.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::tools {

// The command's input as the model gave it: nothing, a text, or a local file.
using SshRunStdin = std::variant<std::monostate, std::string, std::filesystem::path>;

std::expected<SshCaptured, SshFailure> ssh_run_one(SshToolState& state, std::string_view host,
                                                   std::string_view command, const SshRunStdin& input,
                                                   const SshOptions& options, const SshCallLimits& limits);

// Every host a destination, none twice, at most 16.
std::optional<SshFailure> ssh_hosts_check(const std::vector<std::string>& hosts);

// The host whose kept pipes `ssh_close` ends; none for all of them.
std::expected<std::optional<std::string>, SshFailure> ssh_close_check(const std::optional<std::string_view>& host);

// "SHA256:..." of each key line of a known-hosts text whose bytes lie past `from`, for the note
// that tells which new host key a call took.
std::vector<std::string> ssh_known_hosts_fingerprints(std::string_view text, size_t from);

} // namespace quarnel::tools
