// state/peers/peer_list.h: reading the presence records of this machine's peers directory: every
// valid record, the live sessions, the calling session's peers (stale files swept on the way),
// the mailboxes of sessions that ended lately, and the age label and broadcast report shown with
// peers. Every call reads the directory afresh; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/peers/presence.h"

namespace quarnel::state {

// Record and letter files larger than this are not read.
inline constexpr size_t PEER_FILE_MAX = 1 << 20;
// Entries of one folder looked at, at most.
inline constexpr size_t PEER_DIR_LIMIT = 100'000;

// Peer order: by name, then by sid, bytes compared.
bool peer_order_less(const PeerPresence& a, const PeerPresence& b);

// Every valid record in `live`, in file-name order; nothing is deleted.
std::vector<PeerPresence> presence_list_dir(const std::filesystem::path& peers_dir);

// Whether a record of this host belongs to a session that is gone: it names a start, its pid is
// gone, or the lock its session holds on `box/<sid>/alive` is free.
bool presence_gone_here(const std::filesystem::path& peers_dir, const PeerPresence& record);

// The live sessions, one per sid, in peer order; the caller's own record included. Records of
// this host whose session is gone are deleted.
std::vector<PeerPresence> peers_live_local(const std::filesystem::path& peers_dir, uint64_t now_ms);

// The peers of the calling session in peer order (its own record left out); stale records of this
// host and long-lapsed foreign ones are deleted. Records of this host carry an empty host word.
std::vector<PeerPresence> peers_list_local(const std::filesystem::path& peers_dir, std::string_view own_sid,
                                           const HostIdentity& host, uint64_t now_ms);
std::vector<PeerPresence> peers_list(const std::filesystem::path& peers_dir, std::string_view own_sid,
                                     const HostIdentity& host, uint64_t now_ms);

// (name, sid) of the mailboxes of sessions not in `current` whose `name` file changed within the
// last 24 hours, by name, then sid.
std::vector<std::pair<std::string, std::string>> mailboxes_recent(const std::filesystem::path& peers_dir,
                                                                  std::string_view own_sid,
                                                                  const std::vector<PeerPresence>& current,
                                                                  uint64_t now_ms);

// The last-write time in milliseconds since 1970; none when unknown or before 1970.
std::optional<uint64_t> file_mtime_ms(const std::filesystem::path& path);

// A peer's `doing` as lists show it: at most 64 characters as they are, a longer text as its first
// 63 and "…".
inline constexpr size_t PEER_DOING_SHOWN_MAX = 64;
std::string peer_doing_short(std::string_view doing);

// "59s", "1m", "23h", "1d": how long ago `since` was.
std::string age_label(uint64_t now_ms, uint64_t since_ms);

// "broadcast stopped at NAME; not attempted: A, B" (or "(none)"), then the failure text and the
// lines delivered before, each on its own line. `stop` must index `recipients`.
std::string broadcast_stop_text(const std::vector<std::string>& recipients, size_t stop,
                                const std::optional<std::string>& failure, const std::vector<std::string>& lines);

} // namespace quarnel::state
