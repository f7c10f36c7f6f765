// tools/ssh/connection_registry.h: the process-wide table of kept `ssh` command pipes (one child
// running `sh -s` per destination, jump host and key), which keys belong to a host, and the
// polite closing of a kept child; any thread.
#pragma once

#include "platform/child_spawn.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarnel::tools {

// A kept `ssh` child: its pipes (stdin to write scripts to, stdout and stderr to read answers
// from), the destination text of its messages and when its last exchange ended.
struct PipeChild {
    platform::ChildProcess process;
    std::string destination;
    std::chrono::steady_clock::time_point last_use;
};

// One pipe key's entry. `lock` is held for a whole call: runs only try it, closing waits for it.
struct KeptPipe {
    std::mutex lock;
    std::optional<PipeChild> child;
    bool opened_before = false; // a pipe of this key has passed its handshake once
};

struct KeptPipeTable {
    std::mutex lock; // held only to find or insert an entry
    std::unordered_map<std::string, std::shared_ptr<KeptPipe>> entries;
};

// "DEST[ -J JUMP][ -i KEY]": two calls share a pipe exactly when their keys are equal.
std::string ssh_pipe_key(std::string_view destination, const std::optional<std::string>& jump,
                         const std::optional<std::string>& key);

// Writes "exit" to the child, closes its output pipes, gives it 300 ms (looking every 10 ms) and
// then ends its tree.
void ssh_connection_close(platform::ChildProcess& child);

// Whether a pipe key goes to the host, or through it as its jump host; every key without a host.
bool ssh_kept_matches(std::string_view key, std::optional<std::string_view> host);

// Closes the kept children whose keys match, waiting for a command that runs on one; the keys
// of those that held a child, sorted.
std::vector<std::string> ssh_kept_close_matching(KeptPipeTable& table, std::optional<std::string_view> host);

} // namespace quarnel::tools
