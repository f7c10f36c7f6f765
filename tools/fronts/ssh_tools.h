// tools/fronts/ssh_tools.h: the ssh tools (`ssh_run`, `ssh_put`, `ssh_get`, `ssh_close`): argument
// reading, time limits, and the result text of a remote run or copy with its notes. Connecting,
// copying and the kept connections are the ssh client's (`SshClient`; the program installs the
// one of `tools/ssh` at start-up, and without it every call answers "not available yet"). Any
// tool thread; a run blocks the calling thread.
#pragma once

#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/fronts/ssh_limits.h"
#include "tools/ssh/ssh_options.h"
#include "json/tool_args.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quarnel::tools {

// What a remote run or copy came to.
struct SshRunOutcome {
    std::string output;
    std::optional<int32_t> exit_code;
    bool killed_by_signal = false;
    struct Job {
        uint32_t id = 0;
        uint32_t process_group = 0;
        RunLimit limit;
    };
    std::optional<Job> job; // went on in the background
    bool cancelled = false;
    bool timed_out = false;
    bool copy = false;
    bool reopened = false; // the connection had gone and was reopened first
    bool dropped = false;  // the connection dropped during the run
    std::string extra;     // the connection layer's own text
};

struct SshConnectionClosed {
    std::string host;
    bool parent_session = false; // left open
};

using SshStdin = std::variant<std::monostate, std::string, std::filesystem::path>;

class SshClient {
public:
    virtual ~SshClient() = default;
    // Each destination is checked; more than 16 hosts or one twice is refused.
    virtual Result<void> hosts_check(const std::vector<std::string>& hosts);
    virtual Result<SshRunOutcome> run(const std::string& host, const std::string& command, const SshStdin& input,
                                      const SshOptions& options, const RunLimit& limit, const std::string& log_name,
                                      const CancelFlag& cancel);
    virtual Result<SshRunOutcome> put(const std::filesystem::path& local, const std::string& host,
                                      const std::string& remote, const SshOptions& options,
                                      std::optional<CallLimit> limit, const CancelFlag& cancel);
    virtual Result<SshRunOutcome> get(const std::string& host, const std::string& remote,
                                      const std::filesystem::path& local, const SshOptions& options,
                                      std::optional<CallLimit> limit, const CancelFlag& cancel);
    virtual Result<std::vector<SshConnectionClosed>> close(std::optional<std::string_view> host);
};
void ssh_client_install(std::shared_ptr<SshClient> client);

ToolOutcome ssh_tool_run(ToolContext& context, std::string_view name, const json::ToolArgs& args);

// The result of a run or copy, cut to the budget with its notes kept whole.
ToolOutcome ssh_run_result(const SshRunOutcome& run, std::optional<CallLimit> limit, ToolContext& context,
                           uint64_t budget);

} // namespace quarnel::tools
