#include "tools/ssh/command_line.h"

#include "agent/goals/failure_fingerprint.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quarnel::tools {

void ssh_common_options(const SshSettings& settings, SshArgs& args)
{
    args.insert(args.end(), {"-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-o", "ClearAllForwardings=yes"});
    if (settings.config_file)
        args.insert(args.end(), {"-F", settings.config_file->string()});
}

void ssh_host_key_options(SshArgs& args, bool accept_new, const std::vector<std::filesystem::path>& known_hosts)
{
    if (!known_hosts.empty()) {
        std::string files = "UserKnownHostsFile=";
        for (size_t i = 0; i < known_hosts.size(); ++i)
            files += (i ? " \"" : "\"") + known_hosts[i].string() + "\"";
        args.insert(args.end(), {"-o", files, "-o", "UpdateHostKeys=no"});
    }
    // A host key is always checked, whatever the person's configuration says; a changed one is
    // refused in both forms.
    args.insert(args.end(), {"-o", accept_new ? "StrictHostKeyChecking=accept-new" : "StrictHostKeyChecking=yes"});
}

void ssh_destination_args(const SshDestination& destination, SshArgs& args)
{
    if (destination.port)
        args.insert(args.end(), {"-p", std::to_string(*destination.port)});
    args.emplace_back("--");
    args.push_back(destination.user ? *destination.user + "@" + destination.host : destination.host);
}

SshArgs ssh_session_args(const SshSettings& settings, const SshDestination& destination, const SshOptions& options,
                         const std::vector<std::filesystem::path>& known_hosts, std::string_view command)
{
    const long long timeout = std::max<long long>(1, settings.connect_timeout.count());
    SshArgs args = {"-T",
                    "-o",
                    "RemoteCommand=none",
                    "-o",
                    "ConnectTimeout=" + std::to_string(timeout),
                    "-o",
                    "TCPKeepAlive=yes",
                    "-o",
                    "ServerAliveInterval=10",
                    "-o",
                    "ServerAliveCountMax=3"};
    ssh_common_options(settings, args);
    if (options.jump)
        args.insert(args.end(), {"-J", *options.jump});
    if (options.identity)
        args.insert(args.end(), {"-i", options.identity->string(), "-o", "IdentitiesOnly=yes"});
    ssh_host_key_options(args, options.accept_new, known_hosts);
    ssh_destination_args(destination, args);
    // A leading blank keeps a command that starts with '-' from reading as an option of ssh.
    args.push_back(command.starts_with('-') ? " " + std::string(command) : std::string(command));
    return args;
}

std::filesystem::path ssh_run_known_hosts_file(const std::filesystem::path& scratch, std::string_view run_id,
                                               std::string_view destination_text)
{
    const uint64_t hash = agent::fnv1a64(std::string_view("\0\0\0\0\0\0\0\0", 8), agent::fnv1a64(destination_text));
    char name[32];
    std::snprintf(name, sizeof name, "known_hosts-%016llx", static_cast<unsigned long long>(hash));
    return scratch / std::string(run_id) / name;
}

std::string ssh_stderr_tail(std::string_view text)
{
    std::string joined;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start) {
            if (!joined.empty())
                joined += ' ';
            joined.append(text.substr(start, i - start));
        }
    }
    constexpr size_t LIMIT = 600;
    if (joined.size() <= LIMIT)
        return joined;
    size_t cut = joined.size() - LIMIT;
    // Move forward past continuation bytes to the next character boundary.
    while (cut < joined.size() && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80)
        ++cut;
    return "\u2026" + joined.substr(cut);
}

} // namespace quarnel::tools
