// state/peers/recipients.cpp: recipient addressing on this machine.
#include "state/peers/recipients.h"

#include <optional>

#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "text/utf8.h"

namespace quarnel::state {

namespace {

// Resolves an address in steps: "*" by repository, "#" by id, anything else by name, with live
// sessions tried before stopped ones. Each step collects all matches instead of taking the first,
// so an ambiguous address is refused with the ids to choose from rather than sent to a guess. An
// address without a match is not an error here; the caller may still find it elsewhere, and the
// not-found text is built separately.
bool id_matches(std::string_view prefix, std::string_view sid)
{
    return sid.starts_with(prefix) || sid_tail(sid).starts_with(prefix);
}

// A record that carries a host word belongs to a foreign session, which the letter route delivers
// to without a pane signal.
LetterRecipient live_recipient(const PeerPresence& presence)
{
    return {presence.sid, presence.name, presence, !presence.host.empty()};
}

// Yields the next live session at or after `at` whose sid matches a "#" address.
const PeerPresence* peer_live_by_id(const std::vector<PeerPresence>& live, size_t& at, std::string_view prefix)
{
    // `at` is moved past the match before returning, so repeated calls walk through all matches.
    // The pointer refers into `live` and is valid only while that vector is unchanged.
    for (; at < live.size(); ++at)
        if (id_matches(prefix, live[at].sid))
            return &live[at++];
    return nullptr;
}

// Yields the next stopped session at or after `at` whose sid matches a "#" address.
const std::pair<std::string, std::string>* peer_stopped_by_id(const std::vector<std::pair<std::string, std::string>>& stopped,
                                                              size_t& at, std::string_view prefix)
{
    for (; at < stopped.size(); ++at)
        if (id_matches(prefix, stopped[at].second))
            return &stopped[at++];
    return nullptr;
}

// Sessions started in one second have ids "X" and "X-1": the whole of the one is a prefix of the
// other, so an address that names one id exactly means that session alone.
std::vector<LetterRecipient> exact_id_kept(std::string_view id, std::vector<LetterRecipient> matches)
{
    // With ids "20250101-101530" and "20250101-101530-1", the address "#101530" matches both as a
    // prefix but equals only the tail of the first, which is kept.
    if (matches.size() < 2)
        return matches;
    const LetterRecipient* exact = nullptr;
    for (const LetterRecipient& match : matches) {
        if (match.sid != id && sid_tail(match.sid) != id)
            continue;
        // Two exact matches, such as equal tails behind different first parts, settle nothing; all
        // matches go back and `resolved` refuses them.
        if (exact)
            return matches;
        exact = &match;
    }
    if (!exact)
        return matches;
    // Copied out because `exact` points into `matches`, which ends with this function.
    LetterRecipient kept = *exact;
    return {std::move(kept)};
}

// No match keeps the default `NotFound`, one is `Found`, and several are `Refused`. A `Found` from
// here therefore has exactly one recipient; only "*" can yield more.
LocalRecipients resolved(std::string_view to, std::vector<LetterRecipient> matches)
{
    LocalRecipients result;
    if (matches.empty())
        return result;
    if (matches.size() == 1) {
        result.kind = LocalRecipients::Kind::Found;
        result.recipients = std::move(matches);
        return result;
    }
    std::string listed;
    for (const LetterRecipient& match : matches) {
        if (!listed.empty())
            listed += ", ";
        listed += "#";
        listed += sid_tail(match.sid);
    }
    result.kind = LocalRecipients::Kind::Refused;
    result.refusal = "not sent: \u00ab" + std::string(to) + "\u00bb names " + std::to_string(matches.size()) +
                     " sessions: " + listed + " \u2014 send to one of them by its #id";
    return result;
}

} // namespace

std::string_view sid_tail(std::string_view sid)
{
    // Cuts at the first dash only, so "20250101-101530-1" gives "101530-1". The result is a view
    // into the caller's sid and must not outlive it.
    const size_t dash = sid.find('-');
    return dash == std::string_view::npos ? sid : sid.substr(dash + 1);
}

LocalRecipients peer_recipients_local(const PeerHub& hub, std::string_view to, uint64_t now_ms)
{
    // Read once and handed on to `mailboxes_recent`, so that live and stopped sessions are told
    // apart on the same snapshot.
    const std::vector<PeerPresence> live = peers_list(hub.peers_dir, hub.sid, hub.host, now_ms);
    if (to == "*") {
        LocalRecipients result;
        for (const PeerPresence& presence : live)
            if (presence.root == hub.own.root)
                result.recipients.push_back(live_recipient(presence));
        // Stopped sessions are not part of a broadcast. With no live session of this repository
        // the result stays `NotFound`, not an empty `Found`.
        if (!result.recipients.empty())
            result.kind = LocalRecipients::Kind::Found;
        return result;
    }
    std::vector<LetterRecipient> matches;
    if (to.starts_with("#")) {
        const std::string_view prefix = to.substr(1);
        // Counted in characters, not bytes. A shorter id is reported as not found rather than
        // refused, so the caller goes on to the relay.
        if (text::utf8_char_count(prefix) < PEER_ID_PREFIX_MIN)
            return {};
        size_t at = 0;
        while (const PeerPresence* presence = peer_live_by_id(live, at, prefix))
            matches.push_back(live_recipient(*presence));
        // Stopped sessions are looked up only when no live one matches, so they cannot make a live
        // match ambiguous.
        if (matches.empty()) {
            const auto stopped = mailboxes_recent(hub.peers_dir, hub.sid, live, now_ms);
            at = 0;
            while (const auto* session = peer_stopped_by_id(stopped, at, prefix))
                matches.push_back({session->second, session->first, std::nullopt, false});
        }
        return resolved(to, exact_id_kept(prefix, std::move(matches)));
    }
    // Tested before the live sessions, so another session that shares this name can be reached
    // only by its #id.
    if (to == hub.own.name) {
        LocalRecipients result;
        result.kind = LocalRecipients::Kind::Refused;
        result.refusal = "not sent: that is this session's own name";
        return result;
    }
    // Does not stop at the first hit: two live sessions of one name must both reach `resolved`,
    // which then refuses.
    for (const PeerPresence& presence : live)
        if (presence.name == to)
            matches.push_back(live_recipient(presence));
    if (matches.empty())
        for (const auto& [name, sid] : mailboxes_recent(hub.peers_dir, hub.sid, live, now_ms))
            if (name == to)
                matches.push_back({sid, name, std::nullopt, false});
    return resolved(to, std::move(matches));
}

std::string peer_not_found_text(const PeerHub& hub, std::string_view to, const std::vector<std::string>& labels,
                                uint64_t now_ms)
{
    const std::vector<PeerPresence> live = peers_list(hub.peers_dir, hub.sid, hub.host, now_ms);
    std::vector<std::string> names;
    // Drops a name only if it equals the one just added: a, a, b gives a, b, while a, b, a stays
    // as it is.
    const auto add = [&names](const std::string& name) {
        if (names.empty() || names.back() != name)
            names.push_back(name);
    };
    for (const PeerPresence& presence : live)
        add(presence.name);
    for (const auto& [name, sid] : mailboxes_recent(hub.peers_dir, hub.sid, live, now_ms))
        add(name);
    std::string text = "not sent: no agent \u00ab" + std::string(to) + "\u00bb; ";
    if (names.empty()) {
        text += "no other agent session is running";
    } else {
        text += "reachable: ";
        for (size_t i = 0; i < names.size(); ++i)
            text += (i ? ", " : "") + names[i];
    }
    if (!labels.empty()) {
        text += "; through the mux: ";
        // With 23 labels the first 20 are listed, followed by "3 more".
        for (size_t i = 0; i < labels.size() && i < PEER_NOT_FOUND_LABELS; ++i)
            text += (i ? ", " : "") + labels[i];
        if (labels.size() > PEER_NOT_FOUND_LABELS)
            text += ", \u2026 " + std::to_string(labels.size() - PEER_NOT_FOUND_LABELS) + " more (list_agents)";
    }
    return text;
}

} // namespace quarnel::state
