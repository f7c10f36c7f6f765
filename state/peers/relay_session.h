// state/peers/relay_session.h: one relay session of a link's side: it opens its transport, says
// hello and whoami, keeps the connection alive, and applies every line the relay sends (answers
// to letters, the session's identity, the remote peers, letters from other machines). The session
// runs on its side's relay thread; the slot, answer and publish operations take the link's lock
// themselves unless they say otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/error.h"
#include "state/peers/relay_link.h"
#include "state/peers/remote_table.h"

namespace quarnel::state {

struct PeerHub;

struct RelayUndelivered {
    std::string id;
    std::string reason;
    bool operator==(const RelayUndelivered&) const = default;
};
// What a relay thread reports to the terminal UI.
using RelayUpdate = std::variant<RemotePeerTable, RelayUndelivered>;
using RelayReport = std::function<void(RelayUpdate)>;

struct RelaySessionEnd {
    enum class Kind : uint8_t { Stopped, StoppedForGood, Lost, Failed };
    Kind kind = Kind::Failed;
    std::string reason; // StoppedForGood only
    bool operator==(const RelaySessionEnd&) const = default;
};

RelaySessionEnd relay_session_run(RelayLink& link, PeerHub& hub, RelaySide side, const RelayReport& report);

// The session's own record with its current permission mode. Takes the hub's lock.
PeerPresence own_presence_snapshot(PeerHub& hub);
std::filesystem::path own_mailbox_dir(PeerHub& hub);

// The record object a hello carries (never the host, lease, account or token count).
std::string relay_record_json(const PeerPresence& record);
std::string relay_hello_json(std::string_view sid, std::string_view record_json, const std::optional<std::string>& machine);
std::string relay_refusal_text(std::string_view code);
RelaySessionEnd relay_refusal_end(RelaySide side, std::string_view why, bool up);

// The row that stands for a letter's sender: the one of the relay-vouched host whose session (or
// pane) is the letter's sid; none when the table has no such row.
const RemotePeerRow* relay_letter_sender_row(const RemotePeerTable& table, std::string_view host, std::string_view sid);

// Hands an answer to the sender waiting under the id; false (answer dropped) when none waits.
bool relay_answer_deliver(RelayLink& link, std::string_view id, RelayAnswer answer);

// Lock held, slot not None: queues the text, or writes it and a line feed to the pane socket.
Result<void> relay_send_line(RelayOutboundSlot& slot, std::string_view text);
// Lock held: a queue is closed and its connection ended; a pane socket is left alone.
void relay_slot_shutdown(RelayOutboundSlot& slot);
// Sends a new hello when the record changed since the last one; a changed sid makes the native
// side reconnect instead.
void relay_publish_presence(RelayLink& link, const PeerPresence& presence);

} // namespace quarnel::state
