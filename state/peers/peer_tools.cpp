// state/peers/peer_tools.cpp: `send_message`, the letter route and `list_agents`.
#include "state/peers/peer_tools.h"

#include <algorithm>
#include <filesystem>

#include "ai/secrets.h"
#include "json/tool_args.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "state/peers/pane_signal.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "state/peers/recipients.h"
#include "state/peers/peer_display.h"
#include "state/peers/relay_letter.h"
#include "state/peers/relay_link.h"
#include "state/peers/remote_address.h"
#include "text/char_class.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// Letters and listings meet here: a send is checked on its text alone, then the hub's lock is
// taken, the address resolved, the letters written one by one and the panes signalled. Failures
// come back as text with a flag rather than as exceptions, so the model can read why nothing went
// out. The listing reads the presence records afresh and then adds stopped sessions and the
// relay's table. Text from other sessions' records is flattened before it enters a line of that
// listing.
constexpr std::string_view NAME_THE_AGENT = "not sent: name the agent in `to` \u2014 list_agents shows who is there";
constexpr std::string_view PLACEHOLDER_REFUSAL =
    "not sent: message is a cleared `<omitted:...B>` placeholder. Reread the original request or verify the fact "
    "before writing a new letter. If the source is unavailable, do not guess.";
constexpr std::string_view NOT_READY = "not sent: peers are not ready yet in this session";

// The text context clearing leaves in place of old text: "<omitted:", digits, "B>".
bool cleared_placeholder(std::string_view text)
{
    // For "<omitted:512B>" the digits are "512". The opening ends in ":" and so cannot overlap
    // "B>", which means a text passing both tests has at least 11 bytes and the subtraction below
    // cannot wrap.
    constexpr std::string_view open = "<omitted:";
    if (!text.starts_with(open) || !text.ends_with("B>"))
        return false;
    const std::string_view digits = text.substr(open.size(), text.size() - open.size() - 2);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), text::is_ascii_digit);
}

// An absent key reads as an empty string, so the callers treat "not given" and "given empty"
// alike.
std::string argument(std::string_view arguments, std::string_view key)
{
    return json::tool_args_get_string(arguments, key).value_or(std::string());
}

PeerToolResult send_message_run(PeerHub& hub, std::string_view arguments)
{
    const std::string to_arg = argument(arguments, "to");
    // A view into `to_arg`, which must therefore stay alive and unchanged until the route returns;
    // `message` below depends on `message_arg` in the same way.
    const std::string_view to = text::trim_unicode_white_space(to_arg);
    if (to.empty())
        return {std::string(NAME_THE_AGENT), true};
    const std::string message_arg = argument(arguments, "message");
    const std::string_view message = text::trim_unicode_white_space(message_arg);
    // Matches only when the placeholder is the entire trimmed message; a letter that quotes one
    // among other words goes on.
    if (cleared_placeholder(message))
        return {std::string(PLACEHOLDER_REFUSAL), true};
    const std::string reply_to = argument(arguments, "reply_to");
    // Needs nothing from the hub, so the text scan does not hold up other threads waiting for the
    // lock.
    if (std::optional<std::string> refusal = letter_text_refusal(message))
        return {std::move(*refusal), true};
    // A `unique_lock` rather than a `lock_guard`, because the route has to release it before the
    // slow steps.
    std::unique_lock lock(hub.mutex);
    if (!hub.registered)
        return {std::string(NOT_READY), true};
    // The last argument marks the letter as the model's, not the person's. `sent` is the inverse
    // of the tool's error flag.
    LetterOutcome outcome = peer_letter_route(hub, lock, to, message, reply_to, false);
    return {std::move(outcome.text), !outcome.sent};
}

} // namespace

std::optional<std::string> letter_text_refusal(std::string_view message)
{
    if (message.empty())
        return "not sent: the message is empty";
    // The limit counts bytes, not characters: 16,384 bytes pass, and 20,480 are refused as "20 KiB
    // is over the 16 KiB".
    if (message.size() > LETTER_TEXT_MAX)
        return "not sent: " + std::to_string(message.size() / 1024) + " KiB is over the " +
               std::to_string(LETTER_TEXT_MAX / 1024) +
               " KiB a message may hold; say it shorter, or name the file it is in";
    if (ai::text_has_secret_material(message))
        return "not sent: it contains what looks like a credential; peers never need your person's keys";
    return std::nullopt;
}

// Exactly one of three ways is taken: a refusal, the relay, or local delivery. Local delivery
// writes all letters first, under the lock, and signals panes afterwards, so a session woken by a
// signal already has its letter.
LetterOutcome peer_letter_route(PeerHub& hub, std::unique_lock<std::mutex>& lock, std::string_view to_text,
                                std::string_view message, std::string_view reply_to, bool by_person)
{
    // One reading of the clock serves lookup, conflict check and delivery, so a session cannot
    // expire between these steps.
    const uint64_t now = platform::unix_time_millis();
    std::string to(to_text);
    bool shortened = false;
    // An address that names this machine is cut down to its local part. `shortened` remembers that
    // the sender was explicit about the machine, which makes the conflict check further down
    // needless.
    if (hub.relay_link)
        if (std::optional<std::string> local = peer_address_strip_own_machine(*hub.relay_link, to)) {
            to = std::move(*local);
            shortened = true;
        }
    LocalRecipients found = peer_recipients_local(hub, to, now);
    switch (found.kind) {
    case LocalRecipients::Kind::Refused:
        // Refusals leave by their own return, so each has to release the lock itself to keep the
        // promise made to the caller.
        lock.unlock();
        return {false, std::move(found.refusal)};
    case LocalRecipients::Kind::NotFound:
        // Goes on with the possibly shortened `to` and hands over the lock still held.
        return letter_send_remote(hub, lock, to, message, reply_to, by_person);
    case LocalRecipients::Kind::Found:
        break;
    }
    // Only a bare name can be in conflict; "#" addresses and "*" are exempt.
    if (!shortened && !to.starts_with("#") && to != "*")
        if (std::optional<std::string> refusal = peer_name_conflicts(hub, to, found.recipients, now)) {
            lock.unlock();
            return {false, std::move(*refusal)};
        }
    const bool broadcast = to == "*";
    std::vector<std::pair<std::string, std::string>> lines; // (sid, line)
    std::optional<size_t> failed;
    std::string refusal;
    // Stops at the first failure, and letters already written stay delivered. Since nothing is
    // skipped, `lines[i]` belongs to `recipients[i]`: if the third of four fails, `lines` holds
    // two entries and `failed` is 2.
    for (size_t i = 0; i < found.recipients.size(); ++i) {
        LetterOutcome outcome = letter_deliver_local(hub, found.recipients[i], message, reply_to, by_person, now);
        if (!outcome.sent) {
            failed = i;
            refusal = std::move(outcome.text);
            break;
        }
        lines.emplace_back(found.recipients[i].sid, std::move(outcome.text));
    }
    // Foreign recipients get the letter but no pane signal from here.
    std::vector<std::string> signalled;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!found.recipients[i].foreign)
            signalled.push_back(lines[i].first);
    // Runs after a failed delivery too, so those who got their letter before the stop are still
    // signalled. It is handed the lock, as this path has no unlock of its own.
    const auto outcomes = pane_signal_deliver(hub, lock, signalled, signalled);
    // Matched by sid, not by position, because foreign recipients have no outcome; their line
    // stays as delivery wrote it.
    for (auto& [sid, line] : lines)
        for (const auto& [signalled_sid, outcome] : outcomes)
            if (signalled_sid == sid)
                line += " \u00b7 " + signal_outcome_text(outcome);
    std::vector<std::string> texts;
    for (auto& entry : lines)
        texts.push_back(std::move(entry.second));
    if (!failed) {
        std::string joined;
        for (size_t i = 0; i < texts.size(); ++i)
            joined += (i ? "\n" : "") + texts[i];
        return {true, std::move(joined)};
    }
    // Any address but "*" resolves to exactly one recipient, so a failure here means no letter
    // went out and the refusal says it all.
    if (!broadcast)
        return {false, std::move(refusal)};
    // Names every recipient, including those not reached, so that `*failed` is a valid index into
    // the list.
    std::vector<std::string> names;
    for (const LetterRecipient& recipient : found.recipients)
        names.push_back(recipient.name);
    return {false, broadcast_stop_text(names, *failed, refusal, texts)};
}

namespace {

// Another session's words set inside one line of the listing: a record is written by whoever
// can write the peers folder, and a line break or escape in it must not pass for lines of ours.
std::string flat(std::string_view text)
{
    std::string out;
    text::push_flat_safe_text(text, out);
    return out;
}

} // namespace

// `now_ms` is used for ages, liveness and the relay table alike, so the parts of one listing agree
// with each other.
std::string list_agents_text(PeerHub& hub, uint64_t now_ms)
{
    const PeerPresence& own = hub.own;
    std::string text = "you are " + own.name + " (this session, " + hub.working_dir.string();
    if (!own.branch.empty())
        text += ", " + own.branch;
    if (hub.host.other_hosts_accepted)
        text += ", on " + hub.host.host_word;
    if (!own.role.empty())
        text += ", role: " + own.role;
    text += "); a session is named after its project's directory, `*` writes to every one of this repository";
    const std::vector<PeerPresence> live = peers_list(hub.peers_dir, hub.sid, hub.host, now_ms);
    // Signal outcomes are shown only when this session has a pane or a signal queue.
    const bool in_pane = hub.pane.has_value() || hub.signal_queue.has_value();
    for (size_t i = 0; i < live.size() && i < LIST_AGENTS_LIVE_MAX; ++i) {
        const PeerPresence& peer = live[i];
        text += "\n" + flat(peer.name) + "  " + std::string(peer_status_word(peer.state)) + " " +
                age_label(now_ms, peer.since);
        text += "  " + flat(peer.cwd);
        if (!peer.branch.empty())
            text += ", " + flat(peer.branch);
        if (!peer.host.empty())
            text += " \u00b7 on " + flat(peer.host);
        // The id is printed in the form the "#" address accepts, so the model can copy it into
        // `to`.
        text += " \u00b7 " + flat(peer.model) + " \u00b7 #" + flat(sid_tail(peer.sid));
        if (peer.mode)
            text += " \u00b7 " + std::string(permit_mode_word(*peer.mode));
        if (!peer.role.empty())
            text += " \u00b7 role: " + flat(peer.role);
        if (!peer.doing.empty())
            text += " \u00b7 doing: " + flat(peer_doing_short(peer.doing));
        // Compared as paths, so a doubled separator makes no difference. Two unknown roots would
        // compare equal, hence the tests for empty.
        if (!own.root.empty() && !peer.root.empty() &&
            std::filesystem::path(own.root) == std::filesystem::path(peer.root))
            text += " \u00b7 same repo";
        if (in_pane)
            if (auto outcome = hub.signal_outcomes.find(peer.sid); outcome != hub.signal_outcomes.end())
                text += " \u00b7 " + signal_outcome_text(outcome->second);
    }
    std::vector<std::pair<std::string, std::string>> stopped;
    for (auto& session : mailboxes_recent(hub.peers_dir, hub.sid, live, now_ms)) {
        // A name goes to this session or a live one before a stopped one, so listing a stopped
        // session of the same name would mislead the sender.
        const bool shadowed = session.first == own.name ||
                              std::any_of(live.begin(), live.end(), [&](const PeerPresence& p) { return p.name == session.first; });
        if (!shadowed)
            stopped.push_back(std::move(session));
    }
    if (live.size() < LIST_AGENTS_LIVE_MAX && stopped.size() == 1) {
        text += "\n" + flat(stopped[0].first) + "  not running \u00b7 #" + flat(sid_tail(stopped[0].second)) +
                " \u00b7 a message waits up to 24 h for its resume";
    } else if (live.size() < LIST_AGENTS_LIVE_MAX && stopped.size() > 1) {
        // The condition above guarantees at least one free place, so the subtraction cannot wrap.
        // With 27 live and 5 stopped sessions, 3 are named and "(+2 more)" follows.
        const size_t shown = std::min<size_t>(6, LIST_AGENTS_LIVE_MAX - live.size());
        text += "\nnot running (wait 24h): ";
        for (size_t i = 0; i < shown && i < stopped.size(); ++i)
            text += (i ? ", " : "") + flat(stopped[i].first) + " #" + flat(sid_tail(stopped[i].second));
        if (stopped.size() > shown)
            text += " (+" + std::to_string(stopped.size() - shown) + " more)";
    }
    if (live.size() > LIST_AGENTS_LIVE_MAX)
        text += "\n\u2026 " + std::to_string(live.size() - LIST_AGENTS_LIVE_MAX) + " more";
    if (live.empty() && stopped.empty())
        text += "\nno other agent session is running on this machine";
    // The model reads the relay's part in English whatever the person's language.
    text += peer_list_text(remote_table_locked(hub, now_ms), now_ms, false, own.ver);
    return text;
}

// Any name other than `list_agents` runs as a send. Call it without the hub's lock: both ways lock
// the mutex themselves, and a `std::mutex` cannot be taken twice by one thread.
PeerToolResult peer_tools_run(PeerHub& hub, std::string_view name, std::string_view arguments)
{
    // What the model reads stays English whatever the person's language.
    const LangEnglishOnlyScope english;
    if (name == "list_agents") {
        const std::lock_guard lock(hub.mutex);
        return {list_agents_text(hub, platform::unix_time_millis()), false};
    }
    return send_message_run(hub, arguments);
}

} // namespace quarnel::state
