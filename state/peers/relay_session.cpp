// state/peers/relay_session.cpp: the relay session's start, its two read loops and the dispatch
// of the relay's lines.
#include "state/peers/relay_session.h"

#include <chrono>

#include "ai/relay/connect.h"
#include "json/members.h"
#include "json/writer.h"
#include "platform/file.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "state/settings/permission_mode.h"
#include "text/packed_rows.h"

namespace quarnel::state {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto PING_EVERY = std::chrono::seconds(25);
constexpr uint32_t CONNECT_SECONDS = 10;
// Compared with the text's size in bytes, not in characters.
constexpr size_t LETTER_TEXT_LIMIT = 16384;
// Compared with >=, so 200 waiting entries block the next new letter.
constexpr uint32_t MAILBOX_NEW_LIMIT = 200;
// Also sets how soon pipe_loop notices a stop on a quiet pipe, since it looks at the flags after a
// time-out.
constexpr int PIPE_WAIT_MS = 200;

std::string taken_line(std::string_view id)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "op", "taken");
    json::jsonw_member_string(w, "id", id);
    json::jsonw_end_object(w);
    return w.buffer;
}

// The pane side identifies itself by token and sends no session record, unlike relay_hello_json,
// and it states protocol number 2 where that one states 1.
std::string pane_hello_json(std::string_view token)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "op", "hello");
    json::jsonw_member_u64(w, "v", 2);
    json::jsonw_member_string(w, "kind", "pane");
    json::jsonw_member_string(w, "token", token);
    json::jsonw_end_object(w);
    return w.buffer;
}

// None makes relay_hello_json leave the "machine" member out altogether. The caller holds the
// link's lock, because this reads `settings`.
std::optional<std::string> settings_machine(const RelayLink& link)
{
    if (link.settings && !link.settings->machine.empty())
        return link.settings->machine;
    return std::nullopt;
}

// dispatch calls this after its lock scope has closed, so the report callback does not run with
// the link's lock held. Keep that order when adding a branch.
void report_table(PeerHub& hub, const RelayReport& report)
{
    if (report)
        report(remote_peer_table_for_hub(hub));
}

} // namespace

// The host must match as well as the sid, so equal sids on two machines stay apart. An empty sid
// is refused first, as it would otherwise match a row whose sid is empty. The pointer goes into
// `table` and is valid as long as that table is.
const RemotePeerRow* relay_letter_sender_row(const RemotePeerTable& table, std::string_view host, std::string_view sid)
{
    if (sid.empty())
        return nullptr;
    for (const RemotePeerRow& row : table.rows) {
        if (row.host != host)
            continue;
        if ((row.presence && row.presence->sid == sid) || row.sid == sid)
            return &row;
    }
    return nullptr;
}

namespace {

// A letter from another machine into this session's mailbox, answered with "taken" once stored
// (or found stored before); a letter that is dropped gets no answer.
void letter_intake(RelayLink& link, PeerHub& hub, const RelayMessage& message)
{
    // The id later becomes a file name under the mailbox, so it is checked here, before a path is
    // built from it.
    std::optional<PeerLetter> letter = letter_parse(message.envelope);
    if (!letter || !letter_id_valid(letter->id) || letter->text.size() > LETTER_TEXT_LIMIT)
        return;
    // Kept in a local because `sender` points into it until the end of the function.
    const RemotePeerTable table = remote_peer_table_for_hub(hub);
    // The record parsers pass hosts through peer_text_clean, so the line's host gets the same
    // treatment before the two are compared.
    letter->host = peer_text_clean(message.host);
    // The envelope's `from`, `by` and `mode` are the sender's own claims. The relay vouches for the
    // host alone, so the sender is the table's row of that host with the letter's sid, named as
    // the relay listed it; a letter no row stands for is dropped.
    const RemotePeerRow* sender = relay_letter_sender_row(table, letter->host, letter->sid);
    if (!sender)
        return;
    letter->from = sender->presence ? sender->presence->name : sender->name;
    // Without a name the sender is shown by its sid, so `from` still identifies someone.
    if (letter->from.empty())
        letter->from = sender->presence ? sender->presence->sid : sender->sid;
    letter->cwd = sender->presence ? sender->presence->cwd : sender->cwd;
    letter->branch = sender->presence ? sender->presence->branch : sender->branch;
    letter->mode.reset();
    letter->by_person = false;
    // Either sign is enough: the relay's own "far" mark, or the table placing that host in another
    // deck. A far letter then loses its role on the next line.
    letter->far = message.kin == "far" || peer_is_other_deck(table, letter->host);
    letter->role = letter->far ? std::string() : role_clip(letter->role);
    const std::filesystem::path mailbox = own_mailbox_dir(hub);
    std::error_code ignored;
    // Looks in both directories, since a letter may already have moved from "new" to "cur". A
    // repeat is not stored again but still gets its "taken", even while "new" is full.
    const bool stored = std::filesystem::exists(mailbox / "new" / letter->id, ignored)
                     || std::filesystem::exists(mailbox / "cur" / letter->id, ignored);
    if (!stored) {
        if (dir_entry_count(mailbox / "new") >= MAILBOX_NEW_LIMIT || !letter_deliver(mailbox, *letter))
            return;
    }
    // Taken after the file work, so other users of the link do not wait for the disk. The slot is
    // tested under the lock because a letter may be stored when no outbound channel is set.
    const std::lock_guard guard(link.mutex);
    RelayOutboundSlot& slot = link.side(RelaySide::Native).slot;
    if (!std::holds_alternative<std::monostate>(slot))
        (void)relay_send_line(slot, taken_line(letter->id));
}

// Applies one line; an end when the line ends the session (a refused hello).
std::optional<RelaySessionEnd> dispatch(RelayLink& link, PeerHub& hub, RelaySide side, std::string_view line,
                                        bool first, const RelayReport& report)
{
    // The message holds slices of `line`, so the caller must keep that text unchanged until this
    // returns. A line that does not parse is ignored, yet it still counts as the first line below.
    const std::optional<RelayMessage> message = relay_message_parse(line);
    std::optional<RelaySessionEnd> end;
    if (message) {
        const RelayMessage& m = *message;
        // An ack that nobody waits for is dropped without notice, unlike a refusal, which is then
        // reported.
        if (m.op == "ack") {
            relay_answer_deliver(link, m.id, RelayAnswer{RelayAnswer::Kind::Ack, {}});
        } else if (m.op == "refused" && !m.id.empty()) {
            const std::string why = peer_text_clean(m.why);
            // The id is matched as received, because the pending entry holds the exact text; the
            // report gets the cleaned form. The report is made when no sender is waiting any more,
            // so that a late refusal is still seen.
            if (!relay_answer_deliver(link, m.id, RelayAnswer{RelayAnswer::Kind::Refused, why}) && report)
                report(RelayUndelivered{peer_text_clean(m.id), relay_refusal_text(why)});
        } else if (m.op == "refused") {
            // A refusal without an id answers the hello if it is the first line, and may end the
            // session. Later in the session it is ignored.
            if (first) {
                bool up = false;
                {
                    const std::lock_guard guard(link.mutex);
                    // Read before the bottom of this function sets it, so relay_refusal_end sees
                    // the state from before this line.
                    up = link.side(side).up;
                }
                end = relay_refusal_end(side, peer_text_clean(m.why), up);
            }
        } else if (m.op == "whoami") {
            {
                const std::lock_guard guard(link.mutex);
                if (side == RelaySide::Pane)
                    link.pane_own_sid = peer_text_clean(m.sid);
                link.side(side).whoami = WhoamiBlock{peer_text_clean(m.address), peer_text_clean(m.deck),
                                                     peer_text_clean(m.deck_name), peer_text_decode_clean(m.machine)};
            }
            report_table(hub, report);
        } else if (m.op == "presence") {
            {
                // Decks and records are replaced under one lock, so another thread does not see
                // new decks beside old records.
                const std::lock_guard guard(link.mutex);
                RelaySideState& state = link.side(side);
                state.decks = relay_decks_parse(m.decks);
                // A presence line is a full list, not a change to the last one. Both lists are
                // cleared first, so a line without "records" leaves them empty; an element that
                // cannot be parsed is left out and the rest are kept.
                state.native_records.clear();
                state.pane_records.clear();
                for (const std::string_view raw : relay_records_split(m.records)) {
                    if (side == RelaySide::Native) {
                        if (std::optional<PeerPresence> p = relay_presence_parse(raw))
                            state.native_records.push_back(std::move(*p));
                    } else if (std::optional<RemotePeerEntry> e = remote_peer_entry_parse(raw)) {
                        state.pane_records.push_back(std::move(*e));
                    }
                }
            }
            report_table(hub, report);
        } else if (m.op == "letter" && side == RelaySide::Native) {
            letter_intake(link, hub, m);
        }
    }
    if (first) {
        const std::lock_guard guard(link.mutex);
        link.side(side).up = true;
    }
    return end;
}

// A requested stop takes precedence over whatever broke the loop. Otherwise the end is Lost if at
// least one line was dispatched, and Failed if the connection ended before that.
RelaySessionEnd session_end(RelayLink& link, bool dispatched)
{
    const std::lock_guard guard(link.mutex);
    if (link.stop)
        return {RelaySessionEnd::Kind::Stopped, {}};
    return {dispatched ? RelaySessionEnd::Kind::Lost : RelaySessionEnd::Kind::Failed, {}};
}

bool told_to_end(RelayLink& link, RelaySide side)
{
    const std::lock_guard guard(link.mutex);
    return link.stop || link.side(side).reconnect;
}

RelaySessionEnd connection_loop(RelayLink& link, PeerHub& hub, ai::relay::RelayConnection& c, const RelayReport& report)
{
    bool dispatched = false;
    std::array<uint8_t, ai::relay::RELAY_READ_CHUNK> chunk;
    // Each pass reads with a 25 ms time-out; the silence limit and the stop flag end the loop.
    for (;;) {
        // Queued lines go out at the top of each pass, before the flags are looked at, so a line
        // pushed by another thread waits for about one read time-out on a quiet connection.
        if (!ai::relay::relay_drain_outbound(c) || c.outbound->closed.load() || told_to_end(link, RelaySide::Native))
            break;
        Result<std::optional<std::string>> taken = ai::relay::relay_take_message(c);
        if (!taken)
            break;
        const Clock::time_point now = Clock::now();
        // No complete message is buffered. Reading happens in this branch alone, so messages that
        // arrived together are handled one after another before more bytes are fetched.
        if (!*taken) {
            // The size limit bounds a message that does not complete; the silence limit runs from
            // the last received bytes or message.
            if (c.receive.size() > ai::relay::RELAY_PENDING_LIMIT || now - c.last_receive >= c.silence_limit)
                break;
            // Paced by the last ping, not by incoming traffic. On a quiet connection, 25 seconds
            // at 25 ms a pass is about 1000 passes between pings.
            if (now - c.last_ping >= PING_EVERY) {
                if (!ai::relay::relay_send_text(c, R"({"op":"ping"})"))
                    break;
                c.last_ping = now;
            }
            Result<size_t> got = ai::relay::relay_read_some(c, chunk);
            if (!got) {
                if (got.error().kind() == ErrorKind::TimedOut)
                    continue;
                break;
            }
            // Zero bytes without an error mean that the other end has closed.
            if (*got == 0)
                break;
            c.receive.append(reinterpret_cast<const char*>(chunk.data()), *got);
            c.last_receive = Clock::now();
            continue;
        }
        c.last_receive = now;
        // A ping is answered here and does not count as dispatched. A connection that carried
        // nothing but pings therefore ends as Failed, not Lost, and the next real message is still
        // the first.
        if (ai::relay::relay_is_ping(**taken)) {
            (void)ai::relay::relay_send_text(c, R"({"op":"pong"})");
            continue;
        }
        const bool first = !dispatched;
        dispatched = true;
        // An end from dispatch is returned as it is, bypassing session_end, so the refusal's
        // reason is not replaced by Lost.
        if (std::optional<RelaySessionEnd> end = dispatch(link, hub, RelaySide::Native, **taken, first, report)) {
            ai::relay::relay_close(c);
            return *end;
        }
    }
    ai::relay::relay_close(c);
    return session_end(link, dispatched);
}

RelaySessionEnd pipe_loop(RelayLink& link, PeerHub& hub, RelaySide side, platform::LocalSocket& pipe,
                          const RelayReport& report)
{
    bool dispatched = false;
    std::string buffer;
    std::array<char, ai::relay::RELAY_READ_CHUNK> chunk;
    for (;;) {
        // Complete lines are served before the next read. One read may bring several lines, or
        // part of one, which then stays in the buffer.
        const size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            // Copied out because the parsed message keeps slices of the line, which the erase
            // below would invalidate if they pointed into the buffer.
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (line.ends_with('\r'))
                line.pop_back();
            const bool first = !dispatched;
            dispatched = true;
            if (std::optional<RelaySessionEnd> end = dispatch(link, hub, side, line, first, report))
                return *end;
            continue;
        }
        // Reached when the buffer holds no newline, so the limit applies to one unfinished line
        // and not to a burst of complete ones.
        if (buffer.size() > ai::relay::RELAY_MESSAGE_LIMIT)
            break;
        Result<size_t> got = pipe.read_some(chunk, PIPE_WAIT_MS);
        if (!got) {
            // A time-out is the normal idle case and the point at which a stop or reconnect is
            // noticed. Other read errors end the loop at once.
            if (got.error().kind() == ErrorKind::TimedOut && !told_to_end(link, side))
                continue;
            break;
        }
        if (*got == 0)
            break;
        buffer.append(chunk.data(), *got);
    }
    return session_end(link, dispatched);
}

} // namespace

// Copies the record under the hub's lock, so the result is consistent and can be used without it.
// The sid and the mode are taken from the hub itself and replace what the stored record says.
// peer_hub_mode runs with that lock held.
PeerPresence own_presence_snapshot(PeerHub& hub)
{
    const std::lock_guard guard(hub.mutex);
    PeerPresence record = hub.own;
    record.sid = hub.sid;
    record.mode = peer_hub_mode(hub);
    return record;
}

std::filesystem::path own_mailbox_dir(PeerHub& hub)
{
    const std::lock_guard guard(hub.mutex);
    return peer_mailbox_dir(hub.peers_dir, hub.sid);
}

// relay_publish_presence compares this text with the last one sent, so the output must depend on
// nothing but the record, and the member order must stay fixed. Empty optional members are left
// out. The account and the token count are not written, so they do not leave the machine this way.
std::string relay_record_json(const PeerPresence& r)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_u64(w, "v", 1);
    json::jsonw_member_string(w, "sid", r.sid);
    json::jsonw_member_string(w, "name", r.name);
    json::jsonw_member_u64(w, "pid", r.pid);
    json::jsonw_member_u64(w, "start", r.start);
    json::jsonw_member_string(w, "cwd", r.cwd);
    json::jsonw_member_string(w, "root", r.root);
    json::jsonw_member_string(w, "branch", r.branch);
    json::jsonw_member_string(w, "model", r.model);
    if (r.mode)
        json::jsonw_member_string(w, "mode", permit_mode_word(*r.mode));
    json::jsonw_member_string(w, "state", peer_status_word(r.state));
    json::jsonw_member_u64(w, "since", r.since);
    if (!r.ver.empty())
        json::jsonw_member_string(w, "ver", r.ver);
    if (r.ctx)
        json::jsonw_member_u64(w, "ctx", *r.ctx);
    if (!r.role.empty())
        json::jsonw_member_string(w, "role", r.role);
    if (!r.doing.empty())
        json::jsonw_member_string(w, "doing", r.doing);
    json::jsonw_end_object(w);
    return w.buffer;
}

std::string relay_hello_json(std::string_view sid, std::string_view record_json, const std::optional<std::string>& machine)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "op", "hello");
    json::jsonw_member_u64(w, "v", 1);
    json::jsonw_member_string(w, "sid", sid);
    if (machine)
        json::jsonw_member_string(w, "machine", *machine);
    json::jsonw_key(w, "record");
    // Inserted without quoting or escaping, so `record_json` must already be one complete JSON
    // value.
    json::jsonw_raw(w, record_json);
    json::jsonw_end_object(w);
    return w.buffer;
}

std::string relay_refusal_text(std::string_view code)
{
    static constexpr auto each_texts_text = [](auto& row, auto&& text) {
        text(row.first);
        text(row.second);
    };
    static constexpr auto TEXTS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, std::string_view>>({
                {"full", "its queue is full; wait for it to read"},
                {"far:full", "its queue is full; wait for it to read"},
                {"expired", "it waited a day and was not taken"},
                {"too_long", "the message is too long for the relay"},
                {"no_hello", "the relay does not know this session yet; try again"},
                {"not_yours", "the relay does not know this session yet; try again"},
                {"no_answer", "the other deck did not answer"},
                {"not_a_pane", "that session takes letters only from a quarnel session's own record"},
                {"not_in_pane", "this session is not in a pane of the mux"},
                {"no_such_peer", "no such session is known there any more"},
                {"far:no_such_session", "no such session is known there any more"},
            });
        },
        each_texts_text);
    static constexpr text::RowsView<text::packed_rows<TEXTS_PACKED, decltype(each_texts_text)>> TEXTS{};
    // The match is exact, prefix included, which is why "far:full" has its own row. It gives "its
    // queue is full; wait for it to read (far:full)", while an unlisted code such as "busy" gives
    // "the relay refused it: busy".
    for (const auto& [known, text] : TEXTS)
        if (known == code)
            return std::string(text) + " (" + std::string(code) + ")";
    return "the relay refused it: " + std::string(code);
}

RelaySessionEnd relay_refusal_end(RelaySide side, std::string_view why, bool up)
{
    // These two end the session for good on either side, whatever its earlier state.
    if (why == "version" || why == "bad_hello")
        return {RelaySessionEnd::Kind::StoppedForGood, std::string(why)};
    if (why == "who" || why == "not_in_pane") {
        // A native side that was already up gets a plain failure. For example, "who" with `up`
        // true gives Failed and no text, but with `up` false, or on the pane side, it gives
        // StoppedForGood with "who".
        if (side == RelaySide::Native && up)
            return {RelaySessionEnd::Kind::Failed, {}};
        return {RelaySessionEnd::Kind::StoppedForGood, std::string(why)};
    }
    return {RelaySessionEnd::Kind::Failed, {}};
}

// Hands an answer to a waiting sender and returns false when no pending entry has this id. The
// test and the insertion share one lock, so the entry cannot vanish between them. The entry itself
// is not removed here.
bool relay_answer_deliver(RelayLink& link, std::string_view id, RelayAnswer answer)
{
    const std::lock_guard guard(link.mutex);
    const bool waiting = std::any_of(link.pending.begin(), link.pending.end(), [&](const RelayPending& p) { return p.id == id; });
    if (!waiting)
        return false;
    link.answers.emplace_back(std::string(id), std::move(answer));
    // Woken after the answer is stored, so a waiter that looks finds it.
    relay_link_wake(link);
    return true;
}

Result<void> relay_send_line(RelayOutboundSlot& slot, std::string_view text)
{
    // For a custom relay this just queues the text; connection_loop sends it on a later pass, so
    // success here does not mean it was sent.
    if (auto* queue = std::get_if<std::shared_ptr<ai::relay::RelayOutbound>>(&slot))
        return ai::relay::relay_outbound_push(**queue, text);
    // A pipe is written at once, with the newline that ends a line on this transport. The text
    // must therefore contain no newline of its own.
    if (auto* pipe = std::get_if<std::shared_ptr<platform::LocalSocket>>(&slot))
        return (*pipe)->write_all(std::string(text) + "\n");
    return std::unexpected(Error(ErrorKind::Io, "broken pipe"));
}

// Acts on a queue alone. A pipe slot is left as it is, and pipe_loop ends through its flags or a
// failed read.
void relay_slot_shutdown(RelayOutboundSlot& slot)
{
    if (auto* queue = std::get_if<std::shared_ptr<ai::relay::RelayOutbound>>(&slot))
        ai::relay::relay_outbound_shutdown(**queue);
}

void relay_publish_presence(RelayLink& link, const PeerPresence& presence)
{
    const std::lock_guard guard(link.mutex);
    RelaySideState& native = link.side(RelaySide::Native);
    if (link.stop || std::holds_alternative<std::monostate>(native.slot))
        return;
    // The connection was opened for one sid, so a changed sid is not published over it. The flag
    // makes told_to_end true, the loop ends, and the next session's hello carries the new sid.
    if (presence.sid != link.published_sid) {
        native.reconnect = true;
        relay_slot_shutdown(native.slot);
        return;
    }
    std::string record = relay_record_json(presence);
    // An unchanged record is not sent again, so this may be called often.
    if (record == link.published_record)
        return;
    // An update is a whole hello again, on the open connection. The record is remembered after a
    // successful send, so a failed one is not mistaken for published.
    if (relay_send_line(native.slot, relay_hello_json(presence.sid, record, settings_machine(link))))
        link.published_record = std::move(record);
    else
        relay_slot_shutdown(native.slot);
}

RelaySessionEnd relay_session_run(RelayLink& link, PeerHub& hub, RelaySide side, const RelayReport& report)
{
    // Taken before the link's lock, so this function does not hold the link's lock while it waits
    // for the hub's.
    const PeerPresence snapshot = own_presence_snapshot(hub);
    std::string hello;
    std::string record;
    std::string address;
    std::optional<ai::relay::RelaySettings> settings;
    {
        const std::lock_guard guard(link.mutex);
        if (link.stop)
            return {RelaySessionEnd::Kind::Stopped, {}};
        if (side == RelaySide::Native) {
            record = relay_record_json(snapshot);
            hello = relay_hello_json(snapshot.sid, record, settings_machine(link));
        } else {
            hello = pane_hello_json(link.pane_token);
        }
        // Copied so that connecting, which may take up to CONNECT_SECONDS, runs without the lock.
        address = link.address;
        settings = link.settings;
    }

    std::optional<ai::relay::RelayConnection> connection;
    std::shared_ptr<platform::LocalSocket> pipe;
    RelayOutboundSlot slot;
    if (settings) {
        // A link with settings leads to a custom relay, which has no pane side, so this end is
        // final.
        if (side == RelaySide::Pane)
            return {RelaySessionEnd::Kind::StoppedForGood, "custom_relay"};
        Result<ai::relay::RelayConnection> opened = ai::relay::relay_connect(*settings, CONNECT_SECONDS);
        if (!opened)
            return {RelaySessionEnd::Kind::Failed, {}};
        connection.emplace(std::move(*opened));
        // The slot shares the connection's queue, so lines pushed through the link reach the drain
        // in connection_loop.
        slot = connection->outbound;
    } else {
        Result<platform::LocalSocket> opened = platform::LocalSocket::connect_same_user(address);
        if (!opened)
            return {RelaySessionEnd::Kind::Failed, {}};
        pipe = std::make_shared<platform::LocalSocket>(std::move(*opened));
        slot = pipe;
    }
    // The hello goes through the local slot before the link gets it, so no other thread can send a
    // line ahead of the hello on this connection.
    if (!relay_send_line(slot, hello)) {
        if (connection)
            ai::relay::relay_close(*connection);
        return {RelaySessionEnd::Kind::Failed, {}};
    }
    (void)relay_send_line(slot, R"({"op":"whoami"})");
    {
        // The slot and the record it was opened with are stored under one lock, so a publish from
        // another thread compares against what this connection really sent.
        const std::lock_guard guard(link.mutex);
        if (side == RelaySide::Native) {
            link.published_record = record;
            link.published_sid = snapshot.sid;
        }
        link.side(side).slot = std::move(slot);
    }
    // The session may have changed while the connection was being made. A second snapshot catches
    // that; if nothing changed, the comparison in relay_publish_presence makes this a no-op.
    if (side == RelaySide::Native)
        relay_publish_presence(link, own_presence_snapshot(hub));
    if (connection)
        return connection_loop(link, hub, *connection, report);
    return pipe_loop(link, hub, side, *pipe, report);
}

} // namespace quarnel::state
