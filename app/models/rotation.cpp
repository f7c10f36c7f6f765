/*
 * Steps through the rotation list of the settings and announces where a burst of presses ended.
 * app_rotation_step moves the cursor, notes the pair the burst started from and returns the switch
 * action; app_advance_rotation is then to be called repeatedly, and at a turn's start, until it
 * has announced or dropped that pending record. The two share rotation_cursor and
 * pending_rotation, and switches_in_flight decides whether the notice speaks of the next turn or
 * of the model now current.
 */
#include "app/models/rotation.h"

#include "app/models/model_ref_rules.h"
#include "app/models/model_switch.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {

// Each press restarts this wait: presses at 0, 300 and 600 ms settle at 1100 ms.
constexpr std::chrono::milliseconds SETTLE_TIME{500};
constexpr std::string_view EMPTY_ROTATION = "the rotation is empty: `/model`, Ctrl+R on the rows";
constexpr std::string_view ONLY_ONE = "there is one model in the rotation — and this is it";
constexpr std::string_view BAD_ENTRY = "{}; the rotation is edited in `/model`, Ctrl+R";

void rotation_notice(AppState& state, std::string_view english)
{
    app_push_notice(state, state::translate_ui_text(english), NoticeStyle{}, 0);
}

// Why a press moved nothing: a short word in the footer, nothing kept in the transcript.
void flash(AppState& state, std::string_view english, Instant now)
{
    flash_for(state, std::string(state::translate_ui_text(english)), now);
}

// Takes a 0-based index: position(1, 3) ends in "2/3".
std::string position(size_t index, size_t count)
{
    return " · rotation " + std::to_string(index + 1) + "/" + std::to_string(count);
}

} // namespace

std::optional<size_t> rotation_find_current(const AppState& state)
{
    return app::rotation_find_current(state.settings.rotation, state.accounts_panel.selected_label,
                                      state.current_model, state.current_account);
}

std::string app_model_switch_label(const AppState& state)
{
    return model_switch_label(state.settings.rotation, state.accounts_panel.selected_label, state.current_model,
                              state.current_account);
}

void app_history_cache_note(AppState& state, std::string& notice)
{
    history_cache_note(state.history_tokens, state.models->history_tokens_warned, notice);
}

UiAction app_rotation_step(AppState& state, bool forward, Instant now)
{
    const std::vector<std::string>& rotation = state.settings.rotation;
    const size_t n = rotation.size();
    const std::optional<size_t> current = rotation_find_current(state);
    // Must come before the steps below, which take remainders by n.
    if (n == 0) {
        flash(state, EMPTY_ROTATION, now);
        return UiAction::nothing();
    }
    // A single entry that is not the current model goes on and is switched to.
    if (n == 1 && current == 0u) {
        flash(state, ONLY_ONE, now);
        return UiAction::nothing();
    }
    ModelsState& models = *state.models;
    size_t cursor = 0;
    // The last cursor is preferred to the current model, which may lag behind switches still in
    // flight. A cursor past the end of a shortened list is ignored.
    std::optional<size_t> from = models.rotation_cursor && *models.rotation_cursor < n ? models.rotation_cursor : current;
    // Wraps both ways: with n = 3, forward from 2 gives 0 and back from 0 gives 2. Adding n first
    // keeps the unsigned subtraction from wrapping. With no starting place, either direction lands
    // on 0.
    if (from)
        cursor = forward ? (*from + 1) % n : (*from + n - 1) % n;
    models.rotation_cursor = cursor;

    // Later presses keep the first press's starting pair, so a burst that returns to it can end
    // silently.
    if (!models.pending_rotation)
        models.pending_rotation = PendingRotation{state.current_model, state.current_account, std::nullopt, now + SETTLE_TIME};
    else {
        models.pending_rotation->settle_at = now + SETTLE_TIME;
        models.pending_rotation->announced_entry.reset();
    }

    // The cursor has already moved, so after an unreadable entry the next press goes past it.
    auto ref = state::model_ref_parse(rotation[cursor]);
    if (!ref) {
        app_push_notice(state, notice_text(BAD_ENTRY, {ref.error().message()}), NoticeStyle{}, 0);
        return UiAction::nothing();
    }
    return app_switch_model(state, std::move(*ref));
}

void app_advance_rotation(AppState& state, Instant now, bool at_turn_start)
{
    ModelsState& models = *state.models;
    if (!models.pending_rotation)
        return;
    PendingRotation& pending = *models.pending_rotation;
    // Before anything is announced, waits for the settle time and, with no turn running, for the
    // switch to land. A turn's start skips both waits.
    if (!at_turn_start && !pending.announced_entry &&
        (now < pending.settle_at || (state.switches_in_flight > 0 && state.turn_running == 0)))
        return;

    const std::vector<std::string>& rotation = state.settings.rotation;
    if (state.switches_in_flight > 0) {
        if (pending.announced_entry)
            return;
        if (!models.rotation_cursor || *models.rotation_cursor >= rotation.size()) {
            models.pending_rotation.reset();
            return;
        }
        const size_t cursor = *models.rotation_cursor;
        const std::string& entry = rotation[cursor];
        // Recorded even when the entry is the starting pair and no notice follows, so later calls
        // return early above.
        pending.announced_entry = entry;
        if (model_ref_matches(entry, pending.start_model, pending.start_account))
            return;
        const ModelRefTexts split = model_ref_split(entry);
        std::string text = !split.model.empty() && !split.account.empty()
                               ? "next turn: model " + std::string(split.model) + " @ " + std::string(split.account)
                               : "next turn: " + entry;
        text += position(cursor, rotation.size());
        app_history_cache_note(state, text);
        rotation_notice(state, text);
        return;
    }

    // Moved out before the reset, because `pending` refers into the optional being cleared.
    PendingRotation done = std::move(pending);
    models.pending_rotation.reset();
    if (done.start_model == state.current_model && done.start_account == state.current_account)
        return;
    // The "next turn" notice already named this pair; a different outcome still gets its own
    // notice.
    if (done.announced_entry && model_ref_matches(*done.announced_entry, state.current_model, state.current_account))
        return;
    std::string text = app_model_switch_label(state);
    app_history_cache_note(state, text);
    rotation_notice(state, text);
}

} // namespace quarnel::app
