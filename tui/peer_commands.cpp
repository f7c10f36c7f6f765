// tui/peer_commands.cpp: the peer hub's side of `/peers` and `/send`.
#include "tui/peer_commands.h"

#include <algorithm>
#include <mutex>

#include "app/notices.h"
#include "keys/commands/peers_command.h"
#include "platform/thread_start.h"
#include "platform/wall_clock.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/host_services.h"
#include "state/lang/lang.h"
#include "state/peers/delivery_summary.h"
#include "state/peers/peer_display.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_jobs.h"
#include "state/peers/peer_list.h"
#include "state/peers/peer_tools.h"
#include "text/terminal_safe.h"
#include "tui/peer_beat.h"

namespace quarnel::tui {

namespace {

// Carries out `/peers` and `/send` for the terminal UI. `tui_peer_effect` picks the action: the
// view is gathered and written at once on the calling thread, while renames and letters become
// jobs on detached threads that report back as notices. `peers_view_show` copies what it needs
// under the hub's and the contacts' locks, so `peers_view_text` can format without any lock.
// Replies queued in the app state take the same job path through `peer_replies_send`.
constexpr std::string_view PEER_JOB_THREAD = "quarnel-peer";
constexpr size_t PEER_JOB_STACK = 512 * 1024;

std::string status_word(state::PeerStatus status)
{
    return std::string(state::translate_ui_text(state::peer_status_word(status)));
}

// Shows what follows the first dash, so `ab-cd-ef` gives `cd-ef`; an id without a dash is shown
// whole.
std::string sid_tail(std::string_view sid)
{
    const size_t dash = sid.find('-');
    return std::string(text::display_safe_text(dash == std::string_view::npos ? sid : sid.substr(dash + 1)).view());
}

// Returns a share of the hub, so it stays alive after the registration's lock is released. Null
// means there is no registration or peers were off at the start, and callers must test for it.
std::shared_ptr<state::PeerHub> hub_of(UiContext& ui)
{
    if (!ui.peers)
        return nullptr;
    const std::lock_guard lock(ui.peers->mutex);
    return ui.peers->hub;
}

void peers_view_show(UiContext& ui, const std::shared_ptr<state::PeerHub>& hub)
{
    app::AppState& state = *ui.app.state;
    PeersViewInput input;
    input.now_ms = platform::unix_time_millis();
    // Both are needed: a session that began with peers on keeps its hub when the setting is
    // switched off later, and the view must then say off.
    input.on = hub != nullptr && state.settings.peers != state::SettingToggle::Off;
    // Keeps the text before the first space, so `1.2 extra` becomes `1.2`; without a space `find`
    // gives `npos` and the whole text stays. The view compares this with each peer's version.
    input.version = ui.app.version_text.substr(0, ui.app.version_text.find(' '));
    input.waiting = state.peer_letters_queued.size();
    input.held = state.peer_letters_held.size();
    input.peer_turns = state.settings.peer_turns;
    input.turns_in_a_row = state.status.peer_turns_used;
    if (hub) {
        {
            const std::lock_guard lock(hub->mutex);
            // Until the hub is registered the name stays empty, which `peers_view_text` turns into
            // its "not registered yet" heading.
            if (hub->registered)
                input.own_name = hub->own.name;
            input.counts = hub->mail_counts;
        }
        // Called after the lock above is released, because it is given the whole hub to work on.
        input.peers = state::peer_list_refresh(*hub, input.now_ms);
    }
    if (state.peer_table) {
        input.relay_list = peers_relay_list(*state.peer_table, input.now_ms,
                                            state::ui_language() == state::UiLanguage::Russian, input.version);
        // Collects the ids and names the relay knows, so that a contact found there is not called
        // "not running". Rows of the host "local" count too, although `peers_relay_list` leaves
        // them out of the text.
        for (const state::RemotePeerRow& row : state.peer_table->rows) {
            for (const std::string* key : {&row.sid, &row.address})
                if (!key->empty())
                    input.relay_keys.push_back(*key);
            // Without a presence both pointers are the row's own name, which is then added twice;
            // that does no harm, as the list is only searched.
            for (const std::string* name : {&row.name, row.presence ? &row.presence->name : &row.name})
                if (!name->empty())
                    input.relay_names.push_back(*name);
            if (row.presence && !row.presence->sid.empty())
                input.relay_keys.push_back(row.presence->sid);
        }
    }
    if (ui.peers) {
        // The contacts have their own mutex, since the hub's letter observer counts into them too;
        // the list is copied so that formatting needs no lock.
        const std::lock_guard lock(ui.peers->contacts->mutex);
        input.contacts = ui.peers->contacts->list;
    }
    app::app_push_notice_plain(state, peers_view_text(input));
}

// The job runs on its own thread "quarnel-peer": a name check lists the peers, a letter may wait
// for a pane signal or the relay. Its notices come back through the UI's channel.
void peer_job_start(UiContext& ui, const std::shared_ptr<state::PeerHub>& hub, state::PeerJob job)
{
    app::AppState& state = *ui.app.state;
    // Without a sender the job could not report its outcome, so it is not started and the person
    // gets an error instead.
    const std::optional<session::AppEventSender> events = session::host_event_sender();
    if (!events) {
        app::app_push_error_notice(state, "peers: the session is not running");
        return;
    }
    // The closure owns a share of the hub, its own sender and the job, so nothing in it depends on
    // `ui`, which belongs to the calling thread.
    Result<void> started = platform::thread_start_detached(
        PEER_JOB_THREAD, PEER_JOB_STACK, [hub, sender = events->clone(), job = std::move(job)]() mutable {
            state::peer_job_run(std::move(job), *hub, [&](state::PeerJobReport report) {
                // The views read the session's name from the hub itself.
                if (report.kind == state::PeerJobReport::Kind::Registered)
                    return true;
                // Only notices are reworded; the other kinds that carry text are posted as they
                // come. The result of the post goes back to the job.
                if (report.kind == state::PeerJobReport::Kind::Notice)
                    report.text = peer_job_notice_text(state::ui_language() == state::UiLanguage::Russian, report.text);
                return sender.post(session::AppEventNotice{std::move(report.text)});
            });
        });
    if (!started)
        app::app_push_error_notice(state, "peers: " + started.error().message());
}

void peers_rename(UiContext& ui, const std::shared_ptr<state::PeerHub>& hub, const std::string& name)
{
    if (!hub) {
        app::app_push_notice_plain(*ui.app.state, state::translate_ui_text(keys::PEERS_OFF_HERE));
        return;
    }
    peer_job_start(ui, hub, state::PeerJobRename{name});
}

void peer_send(UiContext& ui, const std::shared_ptr<state::PeerHub>& hub, std::string to, std::string message)
{
    if (!hub) {
        app::app_push_notice_plain(*ui.app.state, state::translate_ui_text("the peer mailbox: not available yet"));
        return;
    }
    {
        // `ui.peers` needs no test here: a hub that is not null can only have come from it through
        // `hub_of`. The mark is one of the conditions `peer_beat_thread_start` checks, so a
        // session that sends a letter may run a beat from then on.
        const std::lock_guard lock(ui.peers->mutex);
        ui.peers->peers_in_use = true;
    }
    // The person's own letter: no reply-to, so it is marked as typed by its person.
    peer_job_start(ui, hub, state::PeerJobSend{std::move(to), std::move(message), ""});
}

} // namespace

std::string peer_job_notice_text(bool russian, std::string_view notice)
{
    // Three bytes of UTF-8 and a space. The mark is cut off before the text is parsed and put back
    // before the result; a notice without it passes unchanged.
    constexpr std::string_view MARK = "\xE2\x8A\xA0 ";
    if (notice.starts_with(MARK)) {
        // The broadcast summary is tried first and in either language, the "not found" line only
        // in Russian. A text neither recognizes falls through to the original.
        if (std::optional<std::string> summary = state::peer_broadcast_summary(russian, notice.substr(MARK.size())))
            return std::string(MARK) + *summary;
        if (russian)
            if (std::optional<std::string> refusal = state::peer_not_found_line(notice.substr(MARK.size())))
                return std::string(MARK) + *refusal;
    }
    return std::string(notice);
}

// Zero counts leave no trace, and null counts leave only the unread part. Sent 2, received 0 and
// unread 1 give the sent and unread parts in English, with no "received 0" between them.
std::string peer_mail_counts_suffix(const state::PeerMailCounts* counts, uint32_t unread)
{
    std::string text;
    if (counts && counts->sent > 0)
        text += state::translate_filled(" \xC2\xB7 sent {}", {std::to_string(counts->sent)});
    if (counts && counts->received > 0)
        text += state::translate_filled(" \xC2\xB7 received {}", {std::to_string(counts->received)});
    if (unread > 0)
        text += state::translate_filled(" \xC2\xB7 {} unread in its box", {std::to_string(unread)});
    return text;
}

// Works from `input` and the UI language alone, so equal input in one language gives equal text.
// Names, paths and other free text from peers go through `display_safe_text` before they reach the
// terminal.
std::string peers_view_text(const PeersViewInput& input)
{
    std::string text = input.own_name.empty()
                           ? std::string(state::translate_ui_text("peers \xC2\xB7 this session is not registered yet"))
                           : state::translate_filled("peers \xC2\xB7 this session is \xC2\xAB{}\xC2\xBB",
                                                     {std::string(text::display_safe_text(input.own_name).view())});
    if (!input.on)
        text += state::translate_ui_text(" \xC2\xB7 off: letters are held, and the next session has none");
    for (const state::PeerPresence& peer : input.peers) {
        text += "\n  " + std::string(text::display_safe_text(peer.name).view()) + "  " + status_word(peer.state) + " " +
                state::age_label(input.now_ms, peer.since) + "  " + std::string(text::display_safe_text(peer.cwd).view());
        if (!peer.branch.empty())
            text += ", " + std::string(text::display_safe_text(peer.branch).view());
        if (!peer.host.empty())
            text += state::translate_filled(" \xC2\xB7 on {}", {std::string(text::display_safe_text(peer.host).view())});
        if (!peer.model.empty())
            text += " \xC2\xB7 " + std::string(text::display_safe_text(peer.model).view());
        text += " \xC2\xB7 #" + sid_tail(peer.sid);
        // The version is shown only where it differs from this session's, which keeps the usual
        // line short.
        if (!peer.ver.empty() && peer.ver != input.version)
            text += " \xC2\xB7 " + std::string(text::display_safe_text(peer.ver).view());
        if (!peer.role.empty())
            text += state::translate_filled(" \xC2\xB7 role: {}", {std::string(text::display_safe_text(peer.role).view())});
        // A peer with no counted mail has no entry; null then leaves just its unread letters.
        const auto counted = input.counts.find(peer.sid);
        text += peer_mail_counts_suffix(counted == input.counts.end() ? nullptr : &counted->second, peer.unread);
        if (!peer.doing.empty())
            text += "\n    " + std::string(text::display_safe_text(peer.doing).view());
    }
    // Looks at this machine's peers only, so the line can stand above a relay list that does have
    // sessions.
    if (input.peers.empty())
        text += state::translate_ui_text("\n  no other agent session is running on this machine");
    text += input.relay_list;
    // An empty value never matches, so a missing id or name on one side cannot pair with a missing
    // one on the other.
    const auto listed = [](const std::vector<std::string>& list, std::string_view value) {
        return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
    };
    for (const PeerContact& contact : input.contacts) {
        // A contact counts as running when a peer's id is among its keys or the names are equal.
        // The name test lets a peer that came back under a new id still match.
        const bool running = std::any_of(input.peers.begin(), input.peers.end(), [&](const state::PeerPresence& peer) {
            return listed(contact.keys, peer.sid) || (!contact.name.empty() && peer.name == contact.name);
        });
        const bool elsewhere = listed(input.relay_names, contact.name) ||
                               std::any_of(contact.keys.begin(), contact.keys.end(),
                                           [&](const std::string& key) { return listed(input.relay_keys, key); });
        // Contacts already shown above are skipped, and so are those without a name, which would
        // leave a blank where the line needs one.
        if (running || elsewhere || contact.name.empty())
            continue;
        const state::PeerMailCounts counts{contact.sent, contact.received};
        text += state::translate_filled("\n  {}  not running", {std::string(text::display_safe_text(contact.name).view())}) +
                peer_mail_counts_suffix(&counts, 0);
    }
    if (input.waiting > 0)
        text += state::translate_filled("\n\xE2\x8A\xA0 {} waiting for this session's next turn",
                                        {std::to_string(input.waiting)});
    if (input.held > 0)
        text += state::translate_filled(
            "\n\xE2\x8A\xA0 {} held for you \xC2\xB7 `/peers let` lets them in, `/peers rm` drops them",
            {std::to_string(input.held)});
    // An unset limit means no ceiling and zero means no turns; both are always stated. With a
    // limit of 3 the line appears only after a turn was used, as "1 of 3", and is absent at 0.
    if (!input.peer_turns)
        text += state::translate_ui_text("\na letter wakes this session at rest, no ceiling in a row (peer_turns)");
    else if (*input.peer_turns == 0)
        text += state::translate_ui_text("\na letter never starts a turn by itself (peer_turns = 0)");
    else if (input.turns_in_a_row != 0)
        text += state::translate_filled("\npeer turns in a row without you: {} of {}",
                                        {std::to_string(input.turns_in_a_row), std::to_string(*input.peer_turns)});
    text += state::translate_ui_text(
        "\n`/send NAME TEXT` writes as this session \xC2\xB7 `/peers name NAME` \xC2\xB7 `/peers on|off`");
    return text;
}

std::string peers_relay_list(const state::RemotePeerTable& table, uint64_t now_ms, bool russian,
                             std::string_view version)
{
    // A copy, because the caller's table is constant and the rows of the host "local" have to be
    // removed before the list is written.
    state::RemotePeerTable elsewhere = table;
    std::erase_if(elsewhere.rows, [](const state::RemotePeerRow& row) { return row.host == "local"; });
    return state::peer_list_text(elsewhere, now_ms, russian, version);
}

void peer_replies_send(UiContext& ui)
{
    // The queue is emptied before any job starts, so a second call cannot send the same reply
    // again. Without a hub the replies taken here are dropped.
    std::vector<app::AppState::PeerReply> due = std::exchange(ui.app.state->peer_replies_due, {});
    const std::shared_ptr<state::PeerHub> hub = hub_of(ui);
    if (!hub)
        return;
    // Each reply gets its own thread, so replies may arrive in another order than they were
    // queued. `reply_to` ties each to the letter it answers, where `peer_send` passes an empty
    // one.
    for (app::AppState::PeerReply& reply : due)
        peer_job_start(ui, hub, state::PeerJobSend{std::move(reply.to), std::move(reply.text), std::move(reply.reply_to)});
}

bool tui_peer_effect(UiContext& ui, const app::AppEffect& effect)
{
    // False leaves the effect to other handlers. Once it is a peers action with a first word the
    // result is true, even for a word none of the branches below knows.
    const auto* action = std::get_if<keys::EFFECT_PEERS_ACTION>(&effect);
    if (!action || action->texts.empty())
        return false;
    const std::shared_ptr<state::PeerHub> hub = hub_of(ui);
    const std::string& what = action->texts[0];
    // A missing argument becomes an empty string, so a short effect never reads past the end of
    // `texts`.
    const auto text_at = [&](size_t i) { return i < action->texts.size() ? action->texts[i] : std::string(); };
    if (what == "view")
        peers_view_show(ui, hub);
    else if (what == "name")
        peers_rename(ui, hub, text_at(1));
    else if (what == "send")
        peer_send(ui, hub, text_at(1), text_at(2));
    return true;
}

} // namespace quarnel::tui
