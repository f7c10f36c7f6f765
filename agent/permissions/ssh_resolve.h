// agent/permissions/ssh_resolve.h: an ssh destination as the ssh client itself resolves it
// (`ssh -G` with the configuration the ssh tools use: user, host name, port and the hosts it jumps
// through) and the addresses of the host name, so that every spelling of one destination meets
// the same host rules. Runs `ssh -G` and the system resolver; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SshResolvedHost {
    std::string written;   // the host as it was named: an alias, a name, an address
    std::string user;      // empty when ssh names none
    std::string host_name; // what ssh connects to: the configuration's HostName, or the name given
    std::string port;      // "22" unless something says otherwise
    std::vector<std::string> addresses; // the host name's addresses, numeric, no repeats
    bool this_machine = false;          // some address is a loopback one or one of this machine's
};

struct SshResolvedDestination {
    SshResolvedHost host;
    std::vector<SshResolvedHost> jumps; // the hosts ssh goes through on the way, the call's own first
};

// `name` is `[user@]host` as the call names it, `port` and `jump` as the call gives them. Without
// a usable ssh client the destination is taken as it is written.
SshResolvedDestination ssh_resolve_destination(std::string_view name, const std::optional<std::string>& port,
                                               const std::optional<std::string>& jump);

// The same with the configuration file an ssh line gives (-F), or ssh's own when none.
SshResolvedDestination ssh_resolve_destination_in(std::string_view name, const std::optional<std::string>& port,
                                                  const std::optional<std::string>& jump,
                                                  const std::optional<std::filesystem::path>& config);

// The destinations of an ssh tool call (each host of `host`), resolved; empty for other calls and
// for arguments the ssh preview refuses.
std::vector<SshResolvedDestination> ssh_call_destinations(std::string_view tool, std::string_view arguments);

// The `ssh` command lines, besides those of ssh_rule_candidates, that deny and ask rules meet for
// an ssh call: each host and jump as ssh resolves it, spelled as its host name, as each of its
// addresses and as each of `rule_hosts` (the hosts the rules name) that shares an address with it;
// with the user and without, with the port and without.
std::vector<std::string> ssh_resolved_rule_candidates(std::string_view tool, std::string_view arguments,
                                                      const std::vector<std::string>& rule_hosts);

// The configuration file the ssh tools give ssh (QUARNEL_SSH_CONFIG), or none: ssh's own.
std::optional<std::filesystem::path> ssh_tools_config_file();

// The destination word of an `ssh` command line (its first word that is neither an option nor an
// option's value), or none when the line is not one.
std::optional<std::string> ssh_line_destination_word(std::string_view line);

} // namespace quarnel::agent
