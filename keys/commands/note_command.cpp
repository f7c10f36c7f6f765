// keys/commands/note_command.cpp: `/note`.
#include "keys/commands/note_command.h"

#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

std::string_view mode_word(state::NotesMode mode)
{
    switch (mode) {
    case state::NotesMode::Auto: return "auto";
    case state::NotesMode::Off: return "off";
    case state::NotesMode::Milestones:
    case state::NotesMode::Unset: break;
    }
    return "milestones";
}

} // namespace

KeyOutcome slash_note(app::AppState& state, std::string_view words)
{
    const std::string_view args = text::trim_unicode_white_space(words);
    // The terminal has answered as drovik in full screen and takes note cards.
    const bool in_drovik = state.note_cards_on;
    if (args.empty())
        return slash_reply(
            state, state::translate_filled(
                       "drovik notes: mode={}, bridge={} \xC2\xB7 use `/note <text>`, `/note save [focus]`, or "
                       "`/note milestones|auto|off`",
                       {mode_word(state.settings.notes),
                        state::translate_ui_text(in_drovik ? "active" : "inactive (not fullscreen in drovik)")}));
    if (args == "off" || args == "auto" || args == "milestones") {
        // The session's live settings only: the file keeps its own value.
        state.settings.notes = args == "off"    ? state::NotesMode::Off
                               : args == "auto" ? state::NotesMode::Auto
                                                : state::NotesMode::Milestones;
        state.slash.command_echo.reset();
        app::app_push_notice_plain(state, state::translate_filled("drovik notes mode set to `{}`", {args}));
        return outcome(OUTCOME_REDRAW);
    }
    if (!in_drovik)
        return slash_reply(state, NOTE_NOT_IN_DROVIK);
    // The notes bridge that writes the cards to the terminal is not built.
    return slash_not_available(state, "the drovik notes bridge");
}

} // namespace quarnel::keys
