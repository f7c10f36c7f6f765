/*
 * Sends notes to the terminal and gathers the replies to them, as messages appended to the
 * bridge's output buffer. Nothing here reads a clock: callers pass the time in, and the tick acts
 * on deadlines that have passed. A hello must be answered with a key before notes go out; until
 * then they wait in a queue, which then empties one spaced note at a time. A sent note sits in the
 * status or the ordinary slot until its answer, matched by message id, or a timeout clears it. A
 * first failure can queue the note again, with a new handshake where the key is in doubt; after a
 * retry it ends in the failure list.
 */
#include "app/notes_bridge.h"

#include <algorithm>
#include <limits>

#include "ai/secrets.h"
#include "render/squash_whitespace.h"
#include "text/base64.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

constexpr auto NOTES_HANDSHAKE_FIRST = std::chrono::milliseconds(1500);
constexpr auto NOTES_HANDSHAKE_WAIT = std::chrono::seconds(3);
constexpr auto NOTES_ANSWER_WAIT = std::chrono::seconds(3);
constexpr auto NOTES_PASSING_RETRY = std::chrono::milliseconds(1100);
constexpr auto NOTES_SPACING = std::chrono::milliseconds(1050);
constexpr size_t NOTES_TITLE_MOST = 72;
constexpr size_t NOTES_REASON_MOST = 48;

// The limits are 64-bit; where size_t is narrower, a huge limit is clamped instead of wrapping to
// a small one.
size_t nb_as_size(uint64_t n) { return n > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max() : size_t(n); }

// A counter of 4 gives "n5". At its maximum the counter stays put instead of wrapping round to ids
// used long before.
std::string nb_next_id(NotesBridge& bridge)
{
    if (bridge.counter < std::numeric_limits<uint64_t>::max())
        ++bridge.counter;
    return "n" + std::to_string(bridge.counter);
}

// Starts a later handshake with the full 3 s wait; the very first hello, in notes_bridge_start,
// sets its own shorter deadline.
void nb_hello_write(NotesBridge& bridge, Instant now)
{
    bridge.hello_sent = true;
    bridge.handshake_deadline = now + NOTES_HANDSHAKE_WAIT;
    console::notes_write_hello(bridge.session_id, bridge.out);
}

// Joins the fields with line breaks so that one scan covers them all and the end of one does not
// run into the start of the next.
bool nb_has_secret(const NoteRecord& note)
{
    std::string all = note.title;
    all += '\n';
    all += note.brief;
    all += '\n';
    all += note.text;
    for (const std::string& option : note.options) {
        all += '\n';
        all += option;
    }
    return ai::text_has_secret_material(all);
}

// The cut falls on a character boundary, so the result can be shorter than the limit but holds no
// half character.
std::string_view nb_text_prefix(std::string_view text, size_t most)
{
    if (text.size() <= most)
        return text;
    return text.substr(0, text::utf8_floor_boundary(text, most));
}

// A number seen again moves to the back instead of taking a second place, so the numbers dropped
// at the limit are those recorded longest ago.
void nb_own_note_record(NotesBridge& bridge, const std::string& note)
{
    std::erase(bridge.own_notes, note);
    while (bridge.own_notes.size() >= NOTES_OWN_NOTES_MOST)
        bridge.own_notes.pop_front();
    bridge.own_notes.push_back(note);
}

// "007" gives "7" and "000" gives "0": the last digit stays even when it is a zero.
std::string_view nb_without_zeros(std::string_view digits)
{
    while (digits.size() > 1 && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

// The retried mark is what ends the cycle: a marked note that fails again is reported or dropped,
// not queued a third time.
void nb_queue_again(NotesBridge& bridge, const NoteRecord& note, std::optional<Instant> not_before)
{
    notes_queue_push(bridge, NotesQueueItem{note, not_before, true});
}

} // namespace

// Keeps at most one status note in the queue, the newest, which goes to the back. A replacing note
// takes over the place of the last replacing note still waiting, since only the newer content
// matters; the whole item is overwritten, its earliest time and retried mark included.
void notes_queue_push(NotesBridge& bridge, NotesQueueItem item)
{
    if (item.note.status) {
        std::erase_if(bridge.queue, [](const NotesQueueItem& queued) { return queued.note.status; });
    } else if (item.note.replace) {
        for (auto it = bridge.queue.rbegin(); it != bridge.queue.rend(); ++it)
            if (it->note.replace && !it->note.status) {
                *it = std::move(item);
                return;
            }
    }
    while (bridge.queue.size() >= NOTES_QUEUE_MOST)
        bridge.queue.pop_front();
    bridge.queue.push_back(std::move(item));
}

// Returns whether anything was written, which notes_flush_queue uses to decide on a pause. That
// can be true for a note that is not sent itself, when its status branch has already written a
// hide for the previous one.
bool notes_send(NotesBridge& bridge, const NoteRecord& note, bool retried, Instant now)
{
    const size_t before = bridge.out.size();
    // This check comes before any state changes, so a refused note leaves the shown status and the
    // last note's number as they were.
    if (nb_has_secret(note))
        return false;
    std::optional<std::string> number;
    if (note.status) {
        notes_hide_status(bridge);
    } else if (note.replace) {
        // A replacement needs the number of the note it replaces, and that number arrives only
        // with the answer. Until then the replacement is held back, a newer one overwriting it,
        // and notes_added_apply sends it.
        if (!bridge.last_note && bridge.in_flight_ordinary) {
            bridge.deferred = note;
            return bridge.out.size() != before;
        }
        number = bridge.last_note;
    } else {
        // A plain note starts afresh: later replacements aim at it, not at its predecessor. An
        // answer still due for the predecessor no longer matches a slot and is ignored.
        bridge.last_note.reset();
        bridge.in_flight_ordinary.reset();
        bridge.deferred.reset();
    }
    const console::NotesLimits& limits = bridge.limits;
    const std::string title = render::squash_whitespace(note.title, nb_as_size(limits.max_title));
    const std::string brief = render::squash_whitespace(note.brief, nb_as_size(limits.max_brief));
    std::vector<std::string> options;
    for (const std::string& option : note.options) {
        // Only options that are not empty after squashing count towards the limit: with a limit of
        // 2, "a", " ", "b" keeps both "a" and "b".
        if (options.size() >= limits.max_options)
            break;
        std::string cut = render::squash_whitespace(option, nb_as_size(limits.max_option));
        if (!cut.empty())
            options.push_back(std::move(cut));
    }
    size_t budget = std::min(note.text.size(), nb_as_size(limits.max_note));
    std::string_view text = nb_text_prefix(note.text, budget);
    // Options alone do not make a note: without a title, brief or visible text nothing is added.
    if (title.empty() && brief.empty() && text::trim_unicode_white_space(text).empty())
        return bridge.out.size() != before;
    const std::optional<std::string_view> note_number =
        number ? std::optional<std::string_view>(*number) : std::nullopt;
    std::string body = console::note_body_json(title, brief, options, text, note_number);
    // The text gives way until the body fits; a body too long without any text goes as it is.
    while (body.size() > limits.max_note && budget > 0) {
        // Cuts at least 16 bytes a time so that a small overrun does not cost many rebuilds. With
        // a limit of 1000, a body of 1100 and 500 bytes of text, the text drops to 400; if the
        // body is then 1005, the excess of 5 counts as 16 and the text drops to 384.
        const size_t excess = std::max<size_t>(body.size() - nb_as_size(limits.max_note), 16);
        const bool spent = excess >= budget;
        budget = spent ? 0 : budget - excess;
        text = nb_text_prefix(note.text, budget);
        body = console::note_body_json(title, brief, options, text, note_number);
        if (spent)
            break;
    }
    std::string id = nb_next_id(bridge);
    // The flight keeps the note as given, not the shortened fields, so a retry is cut afresh to
    // the limits then in force.
    NotesInFlight flight{id, note, now, retried};
    if (note.status)
        bridge.in_flight_status = std::move(flight);
    else
        bridge.in_flight_ordinary = std::move(flight);
    std::string encoded;
    text::b64url_encode(encoded, body);
    console::notes_write_add(bridge.key.value_or(""), id, encoded, bridge.out);
    return true;
}

// Writes at most one note per call; the rest wait for later ticks.
void notes_flush_queue(NotesBridge& bridge, Instant now)
{
    if (!bridge.key)
        return;
    while (!bridge.queue.empty()) {
        // Only the front is looked at, so a note that has to wait also holds back those behind it
        // and the order is kept.
        if (bridge.queue.front().not_before && *bridge.queue.front().not_before > now)
            return;
        NotesQueueItem item = std::move(bridge.queue.front());
        bridge.queue.pop_front();
        // A note that wrote nothing needs no pause after it, so the next one is tried at once.
        if (!notes_send(bridge, item.note, item.retried, now))
            continue;
        if (!bridge.queue.empty()) {
            std::optional<Instant>& next = bridge.queue.front().not_before;
            // The later of the two times wins: after a send at 0 ms, a next note without a time
            // waits until 1050 ms, while one already set for 1100 ms keeps that.
            next = std::max(next.value_or(now), now + std::chrono::duration_cast<Instant::duration>(NOTES_SPACING));
        }
        return;
    }
}

// A shown status note is hidden by its number at once. One still unanswered has no number yet, so
// its id is remembered and notes_added_message hides it when the answer brings the number.
void notes_hide_status(NotesBridge& bridge)
{
    if (bridge.shown_status_note) {
        const std::string number = std::move(*bridge.shown_status_note);
        bridge.shown_status_note.reset();
        const std::string id = nb_next_id(bridge);
        console::notes_write_hide(bridge.key.value_or(""), id, number, bridge.out);
        return;
    }
    if (bridge.in_flight_status) {
        while (bridge.hide_on_added.size() >= NOTES_HIDE_IDS_MOST)
            bridge.hide_on_added.pop_front();
        bridge.hide_on_added.push_back(std::move(bridge.in_flight_status->id));
        bridge.in_flight_status.reset();
    }
}

// Returns false when the id is not the one this slot waits for, which lets the caller try the
// other slot and makes late answers harmless to newer notes.
bool notes_added_apply(NotesBridge& bridge, NotesSlot slot, std::string_view id, bool ok,
                       const std::optional<std::string>& note, const std::optional<std::string>& reason, Instant now)
{
    std::optional<NotesInFlight>& held = slot == NotesSlot::Status ? bridge.in_flight_status : bridge.in_flight_ordinary;
    if (!held || held->id != id)
        return false;
    // The slot is emptied before anything else happens: notes_rehandshake queues whatever the
    // slots still hold, and would otherwise queue this note twice.
    NotesInFlight flight = std::move(*held);
    held.reset();
    if (ok) {
        if (note)
            nb_own_note_record(bridge, *note);
        if (slot == NotesSlot::Status) {
            if (note)
                bridge.shown_status_note = note;
        } else {
            if (note)
                bridge.last_note = note;
            // This runs after the new number is stored, so the held-back replacement is sent
            // against the note just added.
            if (bridge.deferred) {
                const NoteRecord deferred = std::move(*bridge.deferred);
                bridge.deferred.reset();
                notes_send(bridge, deferred, false, now);
            }
        }
        return true;
    }
    // Only a first refusal earns another try: a key error through a new handshake, a passing one
    // after 1.1 s under the same key. Other reasons, and an answer without a reason, fail straight
    // away.
    if (reason && !flight.retried) {
        if (console::notes_reason_is_key_error(*reason)) {
            notes_rehandshake(bridge, flight.note, now);
            return true;
        }
        if (console::notes_reason_is_transient(*reason)) {
            nb_queue_again(bridge, flight.note, now + std::chrono::duration_cast<Instant::duration>(NOTES_PASSING_RETRY));
            return true;
        }
    }
    notes_failure_push(bridge, flight.note.title,
                       reason ? std::optional<std::string_view>(*reason) : std::nullopt);
    // With the ordinary note refused there is nothing to replace: the held-back replacement goes
    // too, and the next replacing note is sent as a new one.
    if (slot == NotesSlot::Ordinary) {
        bridge.last_note.reset();
        bridge.deferred.reset();
    }
    return true;
}

void notes_added_message(NotesBridge& bridge, const console::NotesAdded& added, Instant now)
{
    // These ids have already left the status slot, so they must be looked up here first. A refused
    // note was not shown and needs no hide.
    if (auto hidden = std::ranges::find(bridge.hide_on_added, added.id); hidden != bridge.hide_on_added.end()) {
        bridge.hide_on_added.erase(hidden);
        if (added.ok && added.note) {
            const std::string id = nb_next_id(bridge);
            console::notes_write_hide(bridge.key.value_or(""), id, *added.note, bridge.out);
        }
        return;
    }
    if (!notes_added_apply(bridge, NotesSlot::Status, added.id, added.ok, added.note, added.err, now))
        notes_added_apply(bridge, NotesSlot::Ordinary, added.id, added.ok, added.note, added.err, now);
}

// Drops the key, which stops the queue from being flushed, and queues the given note together with
// the unanswered ones, since those went out under the dropped key. Notes already on their second
// try are not queued again.
void notes_rehandshake(NotesBridge& bridge, const NoteRecord& note, Instant now)
{
    bridge.key.reset();
    nb_queue_again(bridge, note, std::nullopt);
    for (std::optional<NotesInFlight>* slot : {&bridge.in_flight_status, &bridge.in_flight_ordinary}) {
        if (!*slot)
            continue;
        NotesInFlight flight = std::move(**slot);
        slot->reset();
        if (!flight.retried)
            nb_queue_again(bridge, flight.note, std::nullopt);
    }
    // A handshake already under way serves this call too, and its deadline is not pushed back.
    if (!bridge.handshake_deadline)
        nb_hello_write(bridge, now);
}

void note_failures_push(std::deque<NoteFailure>& ring, std::string_view title, std::optional<std::string_view> reason)
{
    while (ring.size() >= NOTES_FAILURES_MOST)
        ring.pop_front();
    NoteFailure failure{render::squash_whitespace(title, NOTES_TITLE_MOST), std::nullopt};
    const std::string_view trimmed = reason ? text::trim_unicode_white_space(*reason) : std::string_view();
    if (!trimmed.empty()) {
        // A reason the terminal sent in Base64 is kept as its text when that is plain printable ASCII.
        std::string_view shown = trimmed;
        const std::optional<std::string> decoded = text::b64_decode_lenient(trimmed);
        // The decoded text is used only when it is not empty and wholly printable, so a plain word
        // that happens to decode to other bytes is kept as it came.
        if (decoded && !decoded->empty() &&
            std::ranges::all_of(*decoded, [](char c) { return c >= 0x20 && c <= 0x7E; }))
            shown = *decoded;
        std::string cut = render::squash_whitespace(shown, NOTES_REASON_MOST);
        if (!cut.empty())
            failure.reason = std::move(cut);
    }
    ring.push_back(std::move(failure));
}

void notes_failure_push(NotesBridge& bridge, std::string_view title, std::optional<std::string_view> reason)
{
    note_failures_push(bridge.failures, title, reason);
}

// Returns a reply once its last chunk is in. None means that more chunks are due as well as that
// the message was rejected.
std::optional<console::NoteReply> notes_reply_chunk_apply(NotesBridge& bridge, const console::NotesPayload& payload)
{
    if (!bridge.key || payload.field("k") != std::optional<std::string_view>(*bridge.key))
        return std::nullopt;
    const std::optional<console::NotesReplyChunk> chunk = console::notes_reply_read(payload);
    if (!chunk)
        return std::nullopt;
    std::string whole;
    if (chunk->seq == 0 && chunk->last) {
        if (auto it = bridge.reply_chunks.find(chunk->id); it != bridge.reply_chunks.end())
            bridge.reply_chunks.erase(it);
        whole.assign(chunk->data);
    } else {
        // A new reply arriving at the limit clears all the unfinished ones, so replies whose end
        // never comes cannot pile up.
        if (chunk->seq == 0 && bridge.reply_chunks.size() > NOTES_PARTIAL_REPLIES_MOST - 1)
            bridge.reply_chunks.clear();
        auto it = bridge.reply_chunks.find(chunk->id);
        if (it == bridge.reply_chunks.end())
            it = bridge.reply_chunks.emplace(std::string(chunk->id), NotesPartialReply{}).first;
        NotesPartialReply& partial = it->second;
        // Chunks must arrive in order: if chunk 2 is due and 3 comes, or the size limit would be
        // passed, everything gathered under this id is thrown away.
        if (chunk->seq != partial.next || partial.bytes.size() + chunk->data.size() > NOTES_PARTIAL_REPLY_BYTES) {
            bridge.reply_chunks.erase(it);
            return std::nullopt;
        }
        partial.bytes += chunk->data;
        // At the maximum the expected number stays put, as wrapping to 0 would let a first chunk
        // pass as a continuation.
        partial.next = chunk->seq == std::numeric_limits<uint32_t>::max() ? chunk->seq : chunk->seq + 1;
        if (!chunk->last)
            return std::nullopt;
        whole = std::move(partial.bytes);
        bridge.reply_chunks.erase(it);
        if (!text::utf8_is_valid(whole))
            return std::nullopt;
    }
    const std::optional<std::string> bytes = text::b64_decode_lenient(whole);
    if (!bytes)
        return std::nullopt;
    std::optional<console::NoteReply> reply = console::note_reply_parse(*bytes);
    if (!reply)
        return std::nullopt;
    // The acknowledgement names the reply's own id when that is valid, else the id its chunks
    // carried. A reply that could not be decoded or parsed has already returned without one.
    if (console::notes_message_id_valid(reply->id))
        console::notes_write_ack(*bridge.key, reply->id, bridge.out);
    else if (console::notes_message_id_valid(chunk->id))
        console::notes_write_ack(*bridge.key, chunk->id, bridge.out);
    return reply;
}

// Works once; later calls change nothing, not even the session id.
void notes_bridge_start(NotesBridge& bridge, std::string_view session_id, bool probed, Instant now)
{
    if (bridge.started)
        return;
    bridge.started = true;
    bridge.probed = probed;
    bridge.session_id.assign(session_id);
    bridge.hello_sent = true;
    bridge.handshake_deadline = now + NOTES_HANDSHAKE_FIRST;
    console::notes_write_hello(bridge.session_id, bridge.out);
}

void notes_bridge_submit(NotesBridge& bridge, NoteCommand command, Instant now)
{
    switch (command.kind) {
    case NoteCommandKind::Add:
        if (!bridge.started)
            return;
        if (!bridge.key) {
            // In the probed state a note that comes before the key is dropped, not saved up; it
            // can still set off a handshake.
            if (!bridge.probed)
                notes_queue_push(bridge, NotesQueueItem{std::move(command.note), std::nullopt, false});
            if (!bridge.handshake_deadline)
                nb_hello_write(bridge, now);
            return;
        }
        // With notes already waiting, the new one lines up behind them instead of overtaking.
        if (!bridge.queue.empty()) {
            notes_queue_push(bridge, NotesQueueItem{std::move(command.note), std::nullopt, false});
            notes_flush_queue(bridge, now);
        } else {
            notes_send(bridge, command.note, false, now);
        }
        return;
    case NoteCommandKind::Hide:
        if (!bridge.started)
            return;
        // A status note still in the queue has to go as well, or it would appear after the hide.
        std::erase_if(bridge.queue, [](const NotesQueueItem& queued) { return queued.note.status; });
        notes_hide_status(bridge);
        return;
    case NoteCommandKind::Clear:
        // Nothing is written, so notes on the screen stay; the next replacing note simply starts a
        // new one.
        bridge.last_note.reset();
        bridge.in_flight_ordinary.reset();
        bridge.deferred.reset();
        return;
    }
}

// Handles a lapsed handshake, then unanswered notes, then the queue; notes_bridge_next_wake tells
// when the next call is due.
void notes_bridge_tick(NotesBridge& bridge, Instant now)
{
    if (bridge.handshake_deadline && now >= *bridge.handshake_deadline) {
        bridge.handshake_deadline.reset();
        // The first handshake gets one repeat. Unless probed, a start at 0 s with prompt ticks
        // says hello again at 1.5 s and gives up at 4.5 s; once a handshake has been confirmed,
        // later ones are not repeated here.
        if (!bridge.key && !bridge.confirmed && !bridge.hello_resent) {
            bridge.hello_resent = true;
            console::notes_write_hello(bridge.session_id, bridge.out);
            if (!bridge.probed)
                bridge.handshake_deadline = now + NOTES_HANDSHAKE_WAIT;
        } else {
            // On giving up, only notes on their second try are reported as failed. Fresh ones stay
            // queued for a handshake that a later note may start.
            std::deque<NotesQueueItem> kept;
            for (NotesQueueItem& item : bridge.queue) {
                if (item.retried)
                    notes_failure_push(bridge, item.note.title, "no_handshake");
                else
                    kept.push_back(std::move(item));
            }
            bridge.queue = std::move(kept);
            if (bridge.queue.empty())
                bridge.deferred.reset();
        }
    }
    for (const NotesSlot slot : {NotesSlot::Status, NotesSlot::Ordinary}) {
        std::optional<NotesInFlight>& held = slot == NotesSlot::Status ? bridge.in_flight_status : bridge.in_flight_ordinary;
        if (!held || now - held->sent < NOTES_ANSWER_WAIT)
            continue;
        NotesInFlight flight = std::move(*held);
        held.reset();
        if (flight.retried) {
            notes_failure_push(bridge, flight.note.title, "timeout");
            if (slot == NotesSlot::Ordinary)
                bridge.deferred.reset();
        } else {
            // If the status slot times out first, this also empties the ordinary slot, so the
            // loop's second pass finds nothing to queue again.
            notes_rehandshake(bridge, flight.note, now);
        }
    }
    notes_flush_queue(bridge, now);
}

// The key and the limits must be in place before the flush, which sends under that key and cuts
// the note to those limits.
void notes_hello_take(NotesBridge& bridge, console::NotesHelloAnswer answer, Instant now)
{
    bridge.key = std::move(answer.key);
    bridge.confirmed = true;
    bridge.probed = false;
    bridge.handshake_deadline.reset();
    bridge.pane = std::move(answer.pane);
    bridge.limits = answer.limits;
    notes_flush_queue(bridge, now);
}

// "ID#0042" matches an own note "42". The digits are compared as text, so a number of any length
// works without overflow. Only the notes still in the capped list are recognised.
bool notes_reply_is_own(const NotesBridge& bridge, std::string_view reference)
{
    reference = text::trim_unicode_white_space(reference);
    while (reference.starts_with("ID#"))
        reference.remove_prefix(3);
    if (reference.empty() || reference.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const std::string_view wanted = nb_without_zeros(reference);
    return std::ranges::any_of(bridge.own_notes, [&](const std::string& own) { return nb_without_zeros(own) == wanted; });
}

std::optional<Instant> notes_bridge_next_wake(const NotesBridge& bridge)
{
    std::optional<Instant> earliest;
    const auto consider = [&](std::optional<Instant> at) {
        if (at && (!earliest || *at < *earliest))
            earliest = at;
    };
    consider(bridge.handshake_deadline);
    for (const std::optional<NotesInFlight>* slot : {&bridge.in_flight_status, &bridge.in_flight_ordinary})
        if (*slot)
            consider((*slot)->sent + std::chrono::duration_cast<Instant::duration>(NOTES_ANSWER_WAIT));
    // A front note without a time counts as due at the clock's epoch, which means at once. Without
    // a key the queue sets no wake-up, as a flush could not send it.
    if (bridge.key && !bridge.queue.empty())
        consider(bridge.queue.front().not_before.value_or(Instant{}));
    return earliest;
}

// Without a key there is no one to say goodbye to and nothing is reset. The bridge stays started,
// so a later note can open a new handshake.
void notes_bridge_bye(NotesBridge& bridge)
{
    if (!bridge.key)
        return;
    console::notes_write_bye(*bridge.key, bridge.out);
    bridge.key.reset();
    bridge.probed = false;
    bridge.hello_sent = false;
    bridge.hello_resent = false;
    bridge.confirmed = false;
    bridge.handshake_deadline.reset();
    bridge.queue.clear();
}

} // namespace quarnel::app
