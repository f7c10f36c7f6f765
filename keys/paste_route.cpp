// keys/paste_route.cpp: the order of the paste's destinations and the input line's share.
#include "keys/paste_route.h"

#include "app/notices.h"
#include "app/recall_state.h"
#include "keys/focus_keys.h"
#include "keys/grey_tail.h"
#include "keys/prompt_keys_calls.h"
#include "text/lines.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

// Wraps the outcome of a destination that used the paste; to_editor stays false, so the caller has
// no editor result to finish.
PasteRoute taken_paste(KeyOutcome out) { return PasteRoute{false, std::move(out), {}}; }

// Into the input line; a /role paste at the start arrives as two pastes so that a long role text
// can become a placeholder of its own.
EditResult input_line_paste(app::AppState& state, std::string_view text)
{
    // Only a paste at the very start of the line can make a /role command; elsewhere the same text
    // is ordinary input.
    if (state.input.cursor == 0)
        if (std::optional<std::string_view> rest = role_command_rest(text)) {
            const std::string_view role = text::trim_unicode_white_space_start(*rest);
            // The role text is the tail of the paste, so the difference in length is the head. In
            // "/role Be brief" the role takes 8 of 14 bytes, leaving "/role " with its space.
            const std::string_view head = text.substr(0, text.size() - role.size());
            editor_paste(state, head);
            if (!role.empty())
                editor_paste(state, role);
            // Whether one or two pastes were made, the caller gets a single change to finish.
            return EditResult{EditResultKind::Changed, {}};
        }
    return editor_paste(state, text);
}

} // namespace

// Builds a paste event rather than inserting the text directly, so the editor applies its paste
// rules and not those for typed characters.
EditResult editor_paste(app::AppState& state, std::string_view text)
{
    console::InputEvent event;
    event.kind = console::InputKind::Paste;
    event.text = text;
    return line_editor_handle_input(state.input, event);
}

// Tries the destinations from the most to the least exclusive and stops at the first that takes
// the paste. The order is the rule here: moving a step up lets it take text meant for one above
// it.
PasteRoute paste_route(app::AppState& state, std::string_view pasted)
{
    // Every destination below reads its lines at line feeds.
    const std::string lines = text::line_feed_line_ends(pasted);
    // A view into the local string, valid only until this function returns.
    const std::string_view text = lines;
    if (paste_swallowed(state))
        return taken_paste(outcome(OUTCOME_REDRAW));
    if (state.accounts_window.open) {
        accounts_window_paste_call(state, text);
        return taken_paste(outcome(OUTCOME_REDRAW));
    }
    if (KeyOutcome out = palette_paste_call(state, text); outcome_taken(out))
        return taken_paste(std::move(out));
    // Whenever the focus is not on the prompt, the paste ends here, whatever the inquiry does with
    // it.
    if (state.input_keys.focus_mode != app::INPUT_FOCUS_PROMPT) {
        inquiry_paste_call(state, text);
        return taken_paste(outcome(OUTCOME_REDRAW));
    }
    if (KeyOutcome out = window_paste_call(state, text); outcome_taken(out))
        return taken_paste(std::move(out));
    if (state.recall->open) {
        recall_paste(state, text);
        return taken_paste(outcome(OUTCOME_REDRAW));
    }
    // While a permission question is waiting, the side question is passed over and the paste goes
    // on to the attachments.
    if (!state.pending_permission)
        if (KeyOutcome out = side_question_paste_call(state, text); outcome_taken(out))
            return taken_paste(outcome(OUTCOME_REDRAW));
    if (KeyOutcome out = attachment_chips_paste_call(state, text); outcome_taken(out))
        return taken_paste(std::move(out));
    // The one return with to_editor set. The outcome is NotHandled because the caller still has to
    // finish the edit.
    return PasteRoute{true, outcome(OUTCOME_NOT_HANDLED), input_line_paste(state, text)};
}

// Stops at the first refused character, so one paste gives at most one notice. Empty text passes.
KeyOutcome role_text_check(app::AppState& state, std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, i);
        i += step.length;
        if (step.code_point != '\n' && text::code_point_is_terminal_unsafe(step.code_point)) {
            app::app_push_notice_translated(
                state, "Role not changed: use plain text and line breaks, without control characters.");
            return outcome(OUTCOME_REDRAW);
        }
    }
    return outcome(OUTCOME_NOT_HANDLED);
}

// Returns a view into the given text. "a\r\nb" gives "a", and a paste starting with a line feed
// gives an empty line; without any line feed the text comes back whole, a final CR included.
std::string_view paste_first_line(std::string_view text)
{
    const size_t lf = text.find('\n');
    if (lf == std::string_view::npos)
        return text;
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

} // namespace quarnel::keys
