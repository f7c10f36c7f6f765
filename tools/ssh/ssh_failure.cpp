#include "tools/ssh/ssh_failure.h"

namespace quarnel::tools {

namespace {

// The destination as the ssh command line takes it: OpenSSH reads no ":PORT" after the host,
// so "user@host:2222" becomes "-p 2222 user@host" (an IPv6 host loses its brackets).
std::string ssh_command_destination(std::string_view destination)
{
    const size_t colon = destination.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == destination.size())
        return std::string(destination);
    const std::string_view port = destination.substr(colon + 1);
    for (const char c : port)
        if (c < '0' || c > '9')
            return std::string(destination);
    std::string_view host = destination.substr(0, colon);
    const size_t at = host.rfind('@');
    const std::string_view user = at == std::string_view::npos ? std::string_view() : host.substr(0, at + 1);
    host = host.substr(user.size());
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos)
        return std::string(destination); // a bare IPv6 address names no port
    return "-p " + std::string(port) + " " + std::string(user) + std::string(host);
}

std::string ssh_connection_text(const SshFailure& f)
{
    const std::string& d = f.destination;
    const std::string suffix = f.detail && !f.detail->empty() ? " (" + *f.detail + ")" : std::string();
    switch (f.connection) {
    case SshConnectionKind::AuthRefused:
        return "ssh " + d +
               ": authentication refused, and no password or passphrase can be asked here. The person must set up "
               "key or agent access: `ssh " +
               ssh_command_destination(d) + "` has to log in without a question." + suffix;
    case SshConnectionKind::HostKeyUnknown:
        return "ssh " + d +
               ": the host's key is not known, and it is not accepted unseen. To take it for this session only, "
               "repeat the call with `accept_new: true` (the key is kept in the session's own file, the person's "
               "known_hosts is not written); or the person runs `ssh " +
               ssh_command_destination(d) + "` once themselves and confirms the key.";
    case SshConnectionKind::HostKeyChanged:
        return "ssh " + d +
               ": the host's key is NOT the one recorded for it \u2014 a rebuilt host, or someone in the middle. "
               "Nothing was sent, and `accept_new` does not take a changed key. The person must check it and "
               "correct known_hosts themselves.";
    case SshConnectionKind::Unreachable:
        return "ssh " + d + ": unreachable." + suffix;
    case SshConnectionKind::TimedOut:
        return "ssh " + d + ": no connection within the term." + suffix;
    case SshConnectionKind::Cancelled:
        return "ssh " + d + ": cancelled while connecting.";
    case SshConnectionKind::Other:
        return "ssh " + d + ": the connection was not made." + suffix;
    }
    return {};
}

} // namespace

std::string ssh_failure_text(const SshFailure& failure)
{
    switch (failure.kind) {
    case SshFailure::Kind::Refused:
        return "refused: " + failure.text;
    case SshFailure::Kind::NoPrivateDir:
        return "no private directory for the ssh sockets: " + failure.text;
    case SshFailure::Kind::ClientDidNotStart:
        return "the ssh client did not start: " + failure.text;
    case SshFailure::Kind::CopyNotMade:
        return "the copy was not made: " + failure.text;
    case SshFailure::Kind::Connection:
        return ssh_connection_text(failure);
    case SshFailure::Kind::JumpNotReached:
        return "the jump host " + failure.destination + " was not reached \u2014 " +
               (failure.inner ? ssh_failure_text(*failure.inner) : std::string());
    }
    return {};
}

} // namespace quarnel::tools
