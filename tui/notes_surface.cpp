// tui/notes_surface.cpp: what comes back from the terminal arrives as input events on the UI
// thread; what goes out rides with the next frame, so notes sequences never split a frame.
#include "tui/notes_surface.h"
#include "app/app_effect.h"

#include <algorithm>

#include "keys/command_menu.h"
#include "keys/outcome_effect.h"
#include "keys/running_keys.h"
#include "session/host_services.h"
#include "session/worker/session_job.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "transcript/note_failures.h"
#include "tui/terminal_detect.h"
#include "tui/worker_hooks.h"

namespace quarnel::tui {

namespace {

app::NoteRecord ns_note_record(const app::NoteCard& card)
{
    return app::NoteRecord{card.title, card.brief, card.options, card.text, card.bridge_flag, card.routine};
}

// The model's note tool is offered while notes are available and not switched off.
void ns_note_tool_sync(UiContext& ui)
{
    const app::AppState& state = *ui.app.state;
    const bool on = state.drovik_fullscreen && state.settings.notes != state::NotesMode::Off;
    // The worker starts with the tool off: nothing is posted until that changes. Frames drawn
    // before the UI's event channel exists (the start-up's) leave it to a later frame: the
    // worker cannot start before it.
    if (ui.notes_tool_on.value_or(false) == on || !session::host_event_sender())
        return;
    if (tui_worker_post(ui, session::SessionJob::values(session::SessionJobKind::SettingsFlag, on ? 1 : 0)))
        ui.notes_tool_on = on;
}

// A reply the person wrote in the terminal goes the way of a typed message: a turn starts, or
// it waits behind the running one. Never a command: the text did not come from the keyboard.
app::AppEffect ns_reply_submit(UiContext& ui, std::string message)
{
    app::AppState& state = *ui.app.state;
    app::KeyOutcome out = keys::attachments_submit(state, std::move(message));
    keys::command_menu_update(state);
    const keys::OutcomeView view{ui.screen->view(), &ui.screen->raw_queue()};
    return keys::outcome_into_effect(state, view, std::move(out));
}

} // namespace

std::string note_reply_message(const console::NoteReply& reply)
{
    std::string_view answer = text::trim_unicode_white_space(reply.text);
    if (answer.empty() && reply.label)
        answer = text::trim_unicode_white_space(*reply.label);
    if (answer.empty())
        return {};
    std::string_view reference = text::trim_unicode_white_space(reply.note);
    while (reference.starts_with("ID#"))
        reference.remove_prefix(3);
    std::string message;
    if (reference.empty()) {
        message.assign(answer);
    } else {
        message = reply.n != 0 ? "Reply " + std::to_string(reply.n) + " to drovik note ID#" : "Reply to drovik note ID#";
        message += reference;
        message += " - ";
        message += answer;
    }
    return std::string(text::trim_unicode_white_space(message));
}

std::pair<app::AppEffect, bool> notes_message_apply(UiContext& ui, std::string_view payload, app::Instant now)
{
    app::NotesBridge& bridge = ui.app.notes_bridge;
    app::AppState& state = *ui.app.state;
    const bool had_key = bridge.key.has_value();
    app::AppEffect effect = app::EffectNone{};
    bool submitted = false;
    const std::optional<console::NotesPayload> message =
        bridge.started && text::utf8_is_valid(payload) ? console::notes_payload_read(payload) : std::nullopt;
    if (message && message->verb == "hello") {
        if (std::optional<console::NotesHelloAnswer> answer = console::notes_hello_read(*message, bridge.limits))
            app::notes_hello_take(bridge, std::move(*answer), now);
    } else if (message && message->verb == "added") {
        if (const std::optional<console::NotesAdded> added = console::notes_added_read(*message))
            app::notes_added_message(bridge, *added, now);
    } else if (message && message->verb == "reply") {
        // Only a reply to a note this session sent, under the session's key, speaks for the person.
        if (std::optional<console::NoteReply> reply = app::notes_reply_chunk_apply(bridge, *message);
            reply && app::notes_reply_is_own(bridge, reply->note)) {
            if (std::string text = note_reply_message(*reply); !text.empty()) {
                effect = ns_reply_submit(ui, std::move(text));
                submitted = true;
            }
        }
    }
    bool surfaced = false;
    if (!had_key && bridge.key && !state.drovik_fullscreen) {
        state.drovik_fullscreen = true;
        surfaced = true;
    }
    const bool drained = transcript::transcript_take_deferred(bridge.failures, state);
    return {std::move(effect), surfaced || submitted || drained || !bridge.out.empty()};
}

void notes_frame_prepare(UiContext& ui, app::Instant now)
{
    app::NotesBridge& bridge = ui.app.notes_bridge;
    app::AppState& state = *ui.app.state;
    app::notes_bridge_tick(bridge, now);
    for (app::NotesOutboxItem& item : state.notes_outbox) {
        if (item.reset) {
            std::erase_if(bridge.queue, [](const app::NotesQueueItem& queued) { return !queued.note.status; });
            app::notes_bridge_submit(bridge, app::NoteCommand{app::NoteCommandKind::Clear, {}}, now);
        } else {
            app::notes_bridge_submit(bridge, app::NoteCommand{app::NoteCommandKind::Add, ns_note_record(item.card)}, now);
        }
    }
    state.notes_outbox.clear();
    (void)transcript::transcript_take_deferred(bridge.failures, state);
    ns_note_tool_sync(ui);
}

void notes_frame_hand_over(UiContext& ui)
{
    app::NotesBridge& bridge = ui.app.notes_bridge;
    if (bridge.out.empty())
        return;
    ui.screen->notes_queue() += bridge.out;
    bridge.out.clear();
}

void notes_launch_start(UiContext& ui, const EnvLookup& env, std::string_view session_id, app::Instant now)
{
    ui.app.notes_bridge.session_id.assign(session_id);
    if (!ui.screen->fullscreen() || env("TERM_PROGRAM") != std::optional<std::string>("drovik"))
        return;
    app::notes_bridge_start(ui.app.notes_bridge, session_id, false, now);
    ui.app.state->drovik_fullscreen = true;
}

std::string notes_farewell(UiContext& ui)
{
    app::NotesBridge& bridge = ui.app.notes_bridge;
    app::notes_bridge_bye(bridge);
    return std::exchange(bridge.out, std::string());
}

} // namespace quarnel::tui
