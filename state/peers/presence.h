// state/peers/presence.h: the peers directory's presence records: the record, its JSON form and
// reader, the crash-safe write of one presence file, the host identity of a session, and the
// clipping of roles and one-line texts; pure functions and file writes, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/file.h"
#include "state/settings/permission_mode.h"

namespace quarnel::state {

// A session's state as its peers see it.
enum class PeerStatus : uint8_t { Idle = 0, Busy = 1, Blocked = 2 };
std::string_view peer_status_word(PeerStatus status);

// The host word of this program's sessions. Sessions of another host word share the directory
// only through a bridge; they and their leases are told apart by it.
inline constexpr std::string_view PEER_HOST_WORD = "linux";
// How long a leased record counts as live after its write.
inline constexpr uint64_t PRESENCE_LEASE_MS = 45'000;
inline constexpr size_t PEER_ROLE_MAX_CHARS = 40;
inline constexpr size_t PEER_DOING_MAX_CHARS = 80;

// The presence record of one session: the file `live/<sid>` holds its JSON form.
struct PeerPresence {
    std::string sid;
    std::string name;
    std::string cwd;
    std::string root;
    std::string branch;
    std::string model;
    std::string host;
    std::string host_alias; // carried by other writers' records; never written here
    std::string ver;
    std::string account;
    std::string doing;
    std::string role;
    uint64_t start = 0; // always 0 from this program; non-zero marks a stale record of this host
    uint64_t since = 0;
    uint64_t lease = 0;
    uint64_t tok = 0;
    uint32_t pid = 0;
    uint32_t unread = 0; // in memory only: the peer list's count of letters waiting for it
    std::optional<uint8_t> ctx;
    PeerStatus state = PeerStatus::Idle;
    std::optional<PermissionMode> mode;

    bool operator==(const PeerPresence&) const = default;
};

// The host side of a session, made once at its registration.
struct HostIdentity {
    std::string host_word{PEER_HOST_WORD};
    std::string mount_prefix;
    bool other_hosts_accepted = false;
    bool wsl_marker_seen = false;

    bool operator==(const HostIdentity&) const = default;
};

// The record's JSON form: one object, no white space, "v":1 first, optional keys left out.
std::string presence_json(const PeerPresence& record);

// The reader of the JSON form; none for a text that is no record (no sid, no name or pid 0
// included).
std::optional<PeerPresence> presence_parse(std::string_view text);

// Creates a file for writing that did not exist; a leftover of that name is deleted and the
// creation tried once more.
Result<platform::Fd> file_create_fresh(const std::filesystem::path& path);

// Writes `live/<sid>` through the temporary `live/.<sid>.<suffix>` and one replacing move; a
// failure removes the temporary file and leaves the previous record as it was. `live` must exist.
Result<void> presence_write(const std::filesystem::path& peers_dir, std::string_view sid, const PeerPresence& record,
                            std::string_view tmp_suffix);

// Other hosts are accepted unless the bridge setting reads as off; the `wsl` marker is looked up
// only then.
HostIdentity host_identity_resolve(const std::filesystem::path& peers_dir, bool bridge_off);

// The first line that is not blank, trimmed, at most 40 characters; none when all are blank.
std::optional<std::string> first_line_clip(std::string_view text);

// At most `limit` characters, each of U+0000-U+001F and U+007F-U+009F as a space.
std::string clip_collect(std::string_view text, size_t limit);

// A role as the readers keep it: the first non-blank line, controls as spaces, 40 characters.
std::string role_clip(std::string_view text);
// A `doing` as the readers keep it: trimmed, controls as spaces, 80 characters.
std::string doing_clip(std::string_view text);

// "ask", "auto", "yolo", compared exactly; none for anything else.
std::optional<PermissionMode> mode_word_read(std::string_view word);

} // namespace quarnel::state
