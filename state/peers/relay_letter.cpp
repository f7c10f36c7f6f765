// state/peers/relay_letter.cpp: letters through the relay: the route to the row, the deck policy,
// the side, the `send` frame and the wait for the relay's answer.
#include "state/peers/relay_letter.h"

#include <chrono>
#include <optional>
#include <variant>

#include "json/writer.h"
#include "platform/wall_clock.h"
#include "state/peers/peer_display.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "state/peers/recipients.h"
#include "state/peers/relay_session.h"
#include "state/peers/remote_address.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

constexpr std::string_view NOT_CONNECTED = "the mux's relay is not connected now; try again in a moment";

bool connected(const RelaySideState& side) { return !std::holds_alternative<std::monostate>(side.slot); }

std::string no_pane_yet(std::string_view label)
{
    return "not sent to " + std::string(label) +
           ": the mux has not said yet which pane this session is in; try again in a moment";
}

// Lock held.
std::string not_connected_text(const RelayLink& link, RelaySide side)
{
    const bool pane_up = connected(link.side(RelaySide::Pane));
    if (side == RelaySide::Pane)
        return std::string(NOT_CONNECTED);
    const std::optional<std::string>& stop = link.side(RelaySide::Native).final_stop;
    if (!stop)
        return pane_up ? "the native peer relay is disconnected and reconnecting while the pane relay is still "
                         "connected; try again in a moment"
                       : std::string(NOT_CONNECTED);
    const std::string reason = stop->empty() ? "refused" : *stop;
    return pane_up ? "the native peer relay stopped permanently (" + reason +
                         ") while the pane relay is still connected; remote native peers cannot be reached \u2014 run "
                         "/restart or restart with --resume"
                   : "the native peer relay stopped permanently (" + reason + "); run /restart or restart with --resume";
}

LetterOutcome refuse(std::unique_lock<std::mutex>& lock, std::string text)
{
    if (lock.owns_lock())
        lock.unlock();
    return {false, std::move(text)};
}

std::vector<std::string> row_labels(const RemotePeerTable& table)
{
    std::vector<std::string> labels;
    for (const RemotePeerRow& row : table.rows)
        labels.push_back(peer_send_address(table, row));
    return labels;
}

} // namespace

std::string relay_send_frame(const PeerLetter& letter)
{
    return "{\"op\":\"send\",\"envelope\":" + letter_write_json(letter) + "}";
}

std::string relay_pane_own_sid(RelayLink& link)
{
    const std::lock_guard guard(link.mutex);
    return link.pane_own_sid;
}

std::expected<RelayAnswer, std::string> relay_send_letter(RelayLink& link, RelaySide side, const PeerLetter& letter)
{
    const std::string frame = relay_send_frame(letter);
    std::unique_lock guard(link.mutex);
    RelaySideState& state = link.side(side);
    if (!connected(state))
        return std::unexpected(not_connected_text(link, side));
    if (Result<void> sent = relay_send_line(state.slot, frame); !sent)
        return std::unexpected("the mux's relay did not take it: " + sent.error().message());
    link.pending.push_back({letter.id, side});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RELAY_ANSWER_WAIT_MS);
    const auto answered = [&] {
        return std::any_of(link.answers.begin(), link.answers.end(), [&](const auto& a) { return a.first == letter.id; });
    };
    link.woken.wait_until(guard, deadline, [&] { return link.stop || answered(); });
    std::erase_if(link.pending, [&](const RelayPending& p) { return p.id == letter.id; });
    const auto found =
        std::find_if(link.answers.begin(), link.answers.end(), [&](const auto& a) { return a.first == letter.id; });
    if (found == link.answers.end())
        return std::unexpected("the mux's relay did not answer in " + std::to_string(RELAY_ANSWER_WAIT_MS / 1000) +
                               " s; it may have gone or not \u2014 do not resend at once");
    const RelayAnswer answer = std::move(found->second);
    link.answers.erase(found);
    if (answer.kind == RelayAnswer::Kind::Disconnected)
        return std::unexpected(
            std::string("the mux's relay disconnected before answering; it may have gone or not \u2014 do not resend at once"));
    return answer;
}

LetterOutcome letter_send_remote(PeerHub& hub, std::unique_lock<std::mutex>& lock, std::string_view to,
                                 std::string_view text, std::string_view reply_to, bool by_person)
{
    const uint64_t now = platform::unix_time_millis();
    if (!hub.relay_link)
        return refuse(lock, peer_not_found_text(hub, to, {}, now));
    const std::shared_ptr<RelayLink> link = hub.relay_link;
    const RemotePeerTable table = remote_table_locked(hub, now);

    RemoteFound found = remote_table_find_one(table, to);
    if (std::holds_alternative<std::monostate>(found) && to.find('@') != std::string_view::npos) {
        PeerPresence own = hub.own;
        own.sid = hub.sid;
        found = remote_table_find_one(remote_peer_table_build(*link, own, {}, now), to);
    }
    if (std::holds_alternative<std::monostate>(found))
        return refuse(lock, peer_not_found_text(hub, to, row_labels(table), now));
    if (std::string* refusal = std::get_if<std::string>(&found))
        return refuse(lock, std::move(*refusal));
    const RemotePeerRow row = std::get<RemotePeerRow>(std::move(found));

    const std::string label = peer_send_address(table, row);
    const bool other_deck = peer_is_other_deck(table, row.host);
    PeersRemoteMode mode;
    {
        const std::lock_guard guard(link->mutex);
        mode = link->mode;
    }
    if (other_deck && mode == PeersRemoteMode::Own)
        return refuse(lock, "not sent: " + label +
                                " is on another person's deck, and `peers_remote = \"own\"` writes to this deck's sessions alone");

    const std::string pane_address = row.address.empty() && !row.presence ? row.sid : row.address;
    RelaySide side = RelaySide::Native;
    std::string from;
    std::string to_address;
    bool pane_retry = false;
    bool pane_fallback = false;
    {
        const std::lock_guard guard(link->mutex);
        const bool native_up = connected(link->side(RelaySide::Native));
        const bool pane_up = connected(link->side(RelaySide::Pane));
        if (!row.presence) {
            to_address = pane_address;
            if (native_up) {
                from = hub.sid;
                pane_retry = true;
            } else {
                side = RelaySide::Pane;
                from = link->pane_own_sid;
            }
        } else {
            const std::string pane_sid = link->pane_own_sid;
            if (!native_up && pane_up && !row.address.empty() && !pane_sid.empty()) {
                side = RelaySide::Pane;
                from = pane_sid;
                to_address = row.address;
                pane_fallback = true;
            } else {
                from = hub.sid;
                to_address = row.presence->sid;
            }
        }
    }
    if (from.empty())
        return refuse(lock, no_pane_yet(label));
    if (!letter_rate_allows(hub.sent_log, to_address, now))
        return refuse(lock, "not sent: " + std::to_string(LETTER_RATE_LIMIT) + " messages to " + label +
                                " in 10 min \u2014 do not resend now; fold what still matters into one later message");

    hub.letter_counter += 1;
    const std::optional<PermissionMode> own_mode = peer_hub_mode(hub);
    PeerLetter letter;
    letter.id = letter_id_new(hub.sid, now, hub.letter_counter);
    letter.from = hub.own.name;
    letter.sid = from;
    letter.mode = own_mode;
    letter.cwd = hub.own.cwd;
    letter.branch = hub.own.branch;
    letter.role = other_deck ? std::string() : hub.own.role;
    letter.to = to_address;
    letter.re = std::string(text::trim_unicode_white_space(reply_to));
    letter.at = now;
    letter.by_person = by_person;
    letter.text = std::string(text);
    lock.unlock();

    std::expected<RelayAnswer, std::string> answer = relay_send_letter(*link, side, letter);
    if (answer && answer->kind == RelayAnswer::Kind::Refused && answer->reason == "not_a_pane" && pane_retry) {
        const std::string pane_sid = relay_pane_own_sid(*link);
        if (pane_sid.empty())
            return {false, no_pane_yet(label)};
        letter.sid = pane_sid;
        answer = relay_send_letter(*link, RelaySide::Pane, letter);
    }
    if (!answer)
        return {false, "not sent to " + label + ": " + answer.error()};
    if (answer->kind != RelayAnswer::Kind::Ack)
        return {false, "not sent to " + label + ": " + relay_refusal_text(answer->reason)};

    lock.lock();
    hub.sent_log.emplace_back(to_address, now);
    if (hub.letter_observer)
        hub.letter_observer(to_address, label, 0);
    lock.unlock();
    if (!row.presence)
        return {true, "sent " + letter.id + " to " + label +
                          " through the mux's relay \u2014 the mux types it into that agent (" + row.agent +
                          ") when it can take it"};
    if (pane_fallback)
        return {true, "sent " + letter.id + " to " + label +
                          " via pane fallback; native relay offline \u2014 the mux types it into that pane when it can "
                          "take it"};
    return {true, letter_sent_text(letter.id, label, row.presence, own_mode) + " \u00b7 through the mux's relay"};
}

} // namespace quarnel::state
