// tools/ssh/ssh_options.h: the options of one ssh call that shape the OpenSSH command line;
// time limits, output caps and the cancel flag travel beside them. Plain data, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quarnel::tools {

struct HandoffConfig; // tools/shell/runner.h

struct SshOptions {
    std::optional<std::filesystem::path> identity; // a private key file, with IdentitiesOnly
    bool accept_new = false;                       // take an unseen host key, into this run's own file
    std::optional<std::string> jump;               // passed to -J as given
    uint32_t host_share = 1;                       // the hosts of the call, which share its output cap
    // The session's job table and its set-aside check: a run on a fresh connection may go on as
    // a background job of the session (none: it never does).
    std::shared_ptr<const HandoffConfig> job;
};

} // namespace quarnel::tools
