// tools/ssh/copy.h: file and directory copies between this machine and a host: `ssh_get` and
// `ssh_put` through a POSIX `sh` script that `ssh` runs there (a directory as a tar stream, a
// large unchanged file not sent again), `scp` for a host that runs no shell script; the
// calling thread waits.
#pragma once

#include "tools/ssh/run_captured.h"
#include "tools/ssh/ssh_failure.h"
#include "tools/ssh/tar/tar_unpack.h"
#include "tools/ssh/tool_state.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

inline constexpr std::string_view SSH_COPY_MARKER = "quarnel 1";
inline constexpr uint64_t COPY_HASH_MIN_SIZE = 262144;

// What a copy came to: the run's captured output (markers taken out) and its result line.
struct SshCopied {
    SshCaptured run;
    std::string note; // "N bytes", a directory's summary, "N bytes (already up to date)"
};
using SshCopyAnswer = std::expected<SshCopied, SshFailure>;

struct CopyMarkers {
    enum class Kind { Nothing, FileUnknownBits, FileBits, Directory };
    std::string text;
    Kind kind = Kind::Nothing;
    unsigned mode = 0;
    bool started = false;
    bool same = false;
};
CopyMarkers copy_markers_parse(std::string_view text);

// One shell word naming the remote path: `~` and `~/...` from "$HOME", a leading `-` behind `./`.
std::string sh_remote_path_word(std::string_view remote);
// Refusal text for an empty remote path or one with a control character.
std::optional<std::string> ssh_check_remote_path(std::string_view remote);
// NAME.quarnel-PID.TAG beside the path.
std::filesystem::path copy_temp_sibling(const std::filesystem::path& path, std::string_view tag);
// [user@]host:remote, an IPv6 host in brackets.
std::string scp_remote_target(const SshDestination& destination, std::string_view remote);

// The copies; `write_check` refuses local paths the agent may not write (every entry of a
// directory, and a single file's final path).
SshCopyAnswer ssh_get_run(SshToolState& state, std::string_view host, std::string_view remote,
                          const std::filesystem::path& local, const ssh::TarWriteCheck& write_check,
                          const SshOptions& options, const SshCallLimits& limits);
SshCopyAnswer ssh_put_run(SshToolState& state, std::string_view host, const std::filesystem::path& local,
                          std::string_view remote, const SshOptions& options, const SshCallLimits& limits);

} // namespace quarnel::tools
