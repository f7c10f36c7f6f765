// accounts/capability/identities.h: stable random identities per connection, kept in
// connections.bin in the configuration directory; any thread, any number of processes (the
// check-and-add runs under the file's data lock).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/capability/record.h"
#include "platform/error.h"

namespace quarnel::accounts {

using ai::capability::ConnectionIdentityBytes;

// What names a connection; the caller chooses the three texts, stable for one connection.
struct ConnectionDescriptor {
    std::string first;
    std::string second;
    std::string third;
    ai::capability::ConnectionAuth auth = ai::capability::ConnectionAuth::Anonymous;
    ai::capability::ConnectionProtocol protocol = ai::capability::ConnectionProtocol::OpenAiChat;
};

struct ConnectionIdentity {
    ConnectionIdentityBytes identity_a{};
    ConnectionIdentityBytes identity_b{};
    ConnectionIdentityBytes identity_c{};

    bool operator==(const ConnectionIdentity&) const = default;
};

// 64 lowercase hexadecimal digits.
using ConnectionKey = std::string;

struct ConnectionRecord {
    ConnectionKey key; // as read: either case
    ConnectionIdentity identity;

    bool operator==(const ConnectionRecord&) const = default;
};

inline constexpr size_t CONNECTION_RECORDS_MAX = 20000;

// The first 32 bytes of the BLAKE2b-512 digest of the descriptor's texts and kind names, each
// prefixed by its u64 little-endian length.
ConnectionKey connection_key_compute(const ConnectionDescriptor& descriptor);

// One fresh identity from the system's random source; never all zero ("empty local identity").
Result<ConnectionIdentityBytes> connection_identity_local();

// The records of connections.bin in file order; none when the file is missing. A malformed
// file fails with "connection identities kept", a newer one with "connection identities of a
// newer version kept"; such files are never rewritten.
Result<std::optional<std::vector<ConnectionRecord>>> connections_file_read(const std::filesystem::path& directory);

// The stored identity of the connection, or a new one made, stored and returned.
Result<ConnectionIdentity> connections_load(const std::filesystem::path& directory,
                                            const ConnectionDescriptor& descriptor);

// BLAKE2b with a 64-byte digest and no key.
std::array<uint8_t, 64> blake2b_512(std::string_view bytes);

} // namespace quarnel::accounts
