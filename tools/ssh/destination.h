// tools/ssh/destination.h: what an ssh destination may look like ([user@]host[:port] or a
// config alias) and the refusal of one that does not; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

struct SshDestination {
    std::string host;               // without brackets
    std::string text;               // exactly as given: keys caches and files, shown in messages
    std::optional<std::string> user;
    std::optional<uint16_t> port;   // 1 to 65535
};

// The destination, or the refusal `host "TEXT": REASON`.
std::expected<SshDestination, std::string> ssh_destination_parse(std::string_view text);

// Nothing for an absent or well-formed jump host, else the one refusal text for any bad one.
std::optional<std::string> ssh_check_jump(const std::optional<std::string>& jump);

} // namespace quarnel::tools
