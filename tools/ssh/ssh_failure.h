// tools/ssh/ssh_failure.h: the failure of every ssh operation and the English text the model
// is shown for it; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quarnel::tools {

enum class SshConnectionKind { AuthRefused, HostKeyUnknown, HostKeyChanged, Unreachable, TimedOut, Cancelled, Other };

struct SshFailure {
    enum class Kind { Refused, NoPrivateDir, ClientDidNotStart, CopyNotMade, Connection, JumpNotReached };
    Kind kind = Kind::Refused;
    std::string text;                    // the detail of the plain kinds
    std::string destination;             // Connection: the destination; JumpNotReached: the jump host
    std::optional<std::string> detail;   // Connection only
    SshConnectionKind connection = SshConnectionKind::Other;
    std::shared_ptr<const SshFailure> inner; // JumpNotReached: why

    static SshFailure plain(Kind kind, std::string text) { return {kind, std::move(text), {}, {}, {}, {}}; }
    static SshFailure connection_failed(std::string destination, std::optional<std::string> detail,
                                        SshConnectionKind kind)
    {
        return {Kind::Connection, {}, std::move(destination), std::move(detail), kind, {}};
    }
};

// The one-line message of a failure, as the model reads it.
std::string ssh_failure_text(const SshFailure& failure);

} // namespace quarnel::tools
