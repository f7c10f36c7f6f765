// app/notes_bridge.h: the per-session state machine behind the drovik terminal's notes channel:
// notes sent one at a time under the terminal's limits, the handshake, the answers to each note
// (retried once after a passing error, a lost key or a silence), the failures shown as notices,
// and the person's replies reassembled from their chunks. Every writer appends to `out`, which
// the draw path writes in the same console write as the next frame. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/notes_wire.h"

namespace quarnel::app {

using Instant = std::chrono::steady_clock::time_point; // as app/app_state.h

// One note for the terminal's notes panel.
struct NoteRecord {
    std::string title;
    std::string brief;
    std::vector<std::string> options;
    std::string text; // Markdown
    // A status note: at most one is shown, a newer one hides the older, Hide withdraws it.
    bool status = false;
    // Updates the last ordinary note in place instead of adding a card.
    bool replace = false;
    bool operator==(const NoteRecord&) const = default;
};

enum class NoteCommandKind : uint8_t { Add, Hide, Clear };
struct NoteCommand {
    NoteCommandKind kind = NoteCommandKind::Add;
    NoteRecord note; // Add only
};

struct NotesQueueItem {
    NoteRecord note;
    std::optional<Instant> not_before;
    bool retried = false; // already on its second try
};

// A note the terminal did not take: title at most 72 characters, reason at most 48.
struct NoteFailure {
    std::string title;
    std::optional<std::string> reason;
    bool operator==(const NoteFailure&) const = default;
};

// A note sent and not yet answered.
struct NotesInFlight {
    std::string id;
    NoteRecord note; // as submitted, before the limits
    Instant sent;
    bool retried = false;
};

// The chunks of one reply received so far.
struct NotesPartialReply {
    std::string bytes;
    uint32_t next = 0;
};

inline constexpr size_t NOTES_QUEUE_MOST = 4;
inline constexpr size_t NOTES_FAILURES_MOST = 4;
inline constexpr size_t NOTES_HIDE_IDS_MOST = 4;
inline constexpr size_t NOTES_PARTIAL_REPLIES_MOST = 8;
inline constexpr size_t NOTES_PARTIAL_REPLY_BYTES = 294912;
inline constexpr size_t NOTES_OWN_NOTES_MOST = 64;

struct NotesBridge {
    std::string pane;
    std::string session_id;
    std::string out;
    std::deque<NotesQueueItem> queue;
    std::deque<NoteFailure> failures;
    std::deque<std::string> hide_on_added;
    std::optional<std::string> key;
    std::optional<std::string> shown_status_note;
    std::optional<NotesInFlight> in_flight_status;
    std::optional<std::string> last_note;
    std::optional<NotesInFlight> in_flight_ordinary;
    std::optional<NoteRecord> deferred;
    std::optional<Instant> handshake_deadline;
    std::map<std::string, NotesPartialReply, std::less<>> reply_chunks;
    // The note numbers the terminal gave this session's notes, newest last: only a reply to one
    // of them is the person's answer.
    std::deque<std::string> own_notes;
    console::NotesLimits limits;
    uint64_t counter = 0;
    bool started = false;
    bool probed = false;
    bool hello_sent = false;
    bool hello_resent = false;
    bool confirmed = false;
};

// ---- sending ----
void notes_queue_push(NotesBridge& bridge, NotesQueueItem item);
// Sends the note now, or defers it (a replace note while the ordinary one waits for its number)
// or drops it (secret material, nothing to show); true when something was written.
bool notes_send(NotesBridge& bridge, const NoteRecord& note, bool retried, Instant now);
// Without a key nothing; else at most one note is written, the next one 1.05 s later at the earliest.
void notes_flush_queue(NotesBridge& bridge, Instant now);
void notes_hide_status(NotesBridge& bridge);

// ---- answers, retries, replies ----
enum class NotesSlot : uint8_t { Status, Ordinary };
// True when `id` is the note in that slot.
bool notes_added_apply(NotesBridge& bridge, NotesSlot slot, std::string_view id, bool ok,
                       const std::optional<std::string>& note, const std::optional<std::string>& reason, Instant now);
// An `added` message: a note withdrawn while in flight is hidden at once when it was shown;
// else the answer goes to the status slot or, when that one does not claim it, the ordinary one.
void notes_added_message(NotesBridge& bridge, const console::NotesAdded& added, Instant now);
void notes_rehandshake(NotesBridge& bridge, const NoteRecord& note, Instant now);
void notes_failure_push(NotesBridge& bridge, std::string_view title, std::optional<std::string_view> reason);
// The ring's own step, shared with the transcript's queue: the oldest goes past four.
void note_failures_push(std::deque<NoteFailure>& ring, std::string_view title, std::optional<std::string_view> reason);
// A reply's chunk; the whole reply once its last chunk came (acknowledged then). A chunk that
// does not carry the session's key (`k`) is not the terminal's and is dropped.
std::optional<console::NoteReply> notes_reply_chunk_apply(NotesBridge& bridge, const console::NotesPayload& payload);

// ---- driving ----
// Starts the bridge once: `probed` when the terminal's identity answer started it; writes `hello`
// with a handshake deadline of now + 1.5 s.
void notes_bridge_start(NotesBridge& bridge, std::string_view session_id, bool probed, Instant now);
void notes_bridge_submit(NotesBridge& bridge, NoteCommand command, Instant now);
// The timers: the handshake deadline and the notes in flight for 3 s; then the queue's flush.
void notes_bridge_tick(NotesBridge& bridge, Instant now);
// A valid handshake answer: the key, the pane, the limits; then the queue's flush.
void notes_hello_take(NotesBridge& bridge, console::NotesHelloAnswer answer, Instant now);
// Whether a reply's note reference ("ID#" marks and leading zeros aside) names a note the
// terminal showed for this session.
bool notes_reply_is_own(const NotesBridge& bridge, std::string_view reference);
// The earliest instant a timer of the bridge is due; none when nothing waits.
std::optional<Instant> notes_bridge_next_wake(const NotesBridge& bridge);
// At quit or restart while a key is held: `bye`, and the key and the handshake forgotten.
void notes_bridge_bye(NotesBridge& bridge);

} // namespace quarnel::app
