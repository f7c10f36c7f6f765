// tools/ssh/connection_registry.h: the ssh tool's process-wide record of kept connections (an
// ssh master per connection, its control socket in a private directory of this process), and
// the closing of those connections; any thread.
#pragma once

#include "platform/child_spawn.h"
#include "platform/error.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools {

// One kept connection: live while it holds its master, closed after.
struct KeptConnection {
    std::mutex lock;
    std::string destination;
    std::optional<platform::ChildProcess> master;
};

struct SshConnectionRegistry {
    // The ssh settings are computed on the tool's first use; the teardown only asks whether.
    std::atomic<bool> settings_computed{false};
    std::string run_id; // names the private socket directory under the base

    // The sockets base directory, computed once on first need by `sockets_base_compute`.
    std::mutex base_lock;
    std::optional<Result<std::filesystem::path>> sockets_base;
    std::function<Result<std::filesystem::path>()> sockets_base_compute;

    std::mutex lock; // guards `connections` only
    std::map<std::string, std::shared_ptr<KeptConnection>> connections;
};

// The sockets base directory, computed on the first call.
Result<std::filesystem::path> ssh_sockets_base_dir(SshConnectionRegistry& registry);

// Writes "exit" to the master, closes its output pipes, gives it 300 ms (looking every 10 ms)
// and then ends its tree.
void ssh_master_stop(platform::ChildProcess& master);

// Closes the kept connections whose destination is the filter (all without one); the names
// of those that were live, sorted.
std::vector<std::string> ssh_connections_close(SshConnectionRegistry& registry,
                                               const std::optional<std::string>& destination);

// At the end of a run: closes every connection and removes the "known_hosts-" files and the
// private socket directory (only when empty). Nothing when ssh was never used.
void ssh_registry_shutdown(SshConnectionRegistry& registry);

} // namespace quarnel::tools
