// keys/grey_tail.cpp: the grey tail, the suggester's timing and the input-line utilities.
#include "keys/grey_tail.h"

#include "app/input_box.h"
#include "app/notices.h"
#include "keys/prompt_buttons.h"
#include "keys/prompt_keys_calls.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

constexpr auto SUGGESTER_PAUSE = std::chrono::milliseconds(500);
// The count is of characters left after trimming, not bytes: three accented letters pass although
// they take six bytes.
constexpr size_t SUGGESTER_MIN_CHARS = 3;

bool colours_on(const app::AppState& state) { return !state.theme.reset.empty(); }

// The cursor is measured in bytes, like `size()`; a cursor beyond the text counts as the end too.
bool cursor_at_end(const app::AppState& state) { return state.input.cursor >= state.input.text.size(); }

// The candidate must be strictly longer, so a found tail has at least one byte to show: "git push"
// extends "git", but "git" does not. Every non-empty candidate extends an empty input, which is
// why callers handle that case first.
bool extends(std::string_view candidate, std::string_view input)
{
    return candidate.size() > input.size() && candidate.starts_with(input);
}

void set_tail(app::AppState& state, std::string_view tail)
{
    if (state.input_keys.grey_tail != tail)
        state.input_keys.grey_tail.assign(tail);
}


} // namespace

void grey_tail_update(app::AppState& state, std::chrono::steady_clock::time_point now)
{
    app::InputKeysState& keys = state.input_keys;
    // A request made by key lasts only until the next update; from here the ordinary rules decide
    // again.
    keys.suggester_ask_now = false;
    const std::string_view input = state.input.text;
    if (input.empty()) {
        if (keys.tail_for_empty)
            set_tail(state, keys.suggester_text);
        else
            keys.grey_tail.clear();
    } else if (!cursor_at_end(state)) {
        keys.grey_tail.clear();
    } else if (!extends(keys.grey_tail, input)) {
        // Reached only when the present tail no longer continues the input. With "git push" as the
        // tail, typing on to "git p" keeps it without a new search.
        std::optional<std::string_view> found;
        const std::vector<std::string>& history = state.input.history;
        // Searches from the last entry back and stops at the first match; entries with a line
        // break are passed over.
        for (auto it = history.rbegin(); it != history.rend() && !found; ++it)
            if (extends(*it, input) && it->find('\n') == std::string::npos)
                found = *it;
        if (!found && extends(keys.suggester_text, input))
            found = keys.suggester_text;
        if (found)
            set_tail(state, *found);
        else
            keys.grey_tail.clear();
    }
    // The tail must be settled before this call, which looks at it through `grey_tail_suffix`.
    // Each update that still wants an answer moves the deadline, so steady typing keeps putting
    // the request off.
    if (suggester_should_ask(state))
        keys.suggester_deadline = now + SUGGESTER_PAUSE;
    else
        keys.suggester_deadline.reset();
}

bool suggester_should_ask(const app::AppState& state)
{
    const app::InputKeysState& keys = state.input_keys;
    if (!state.settings.suggestions || !colours_on(state))
        return false;
    if (state.accounts_window.open || state.pending_permission || keys.focus_mode != app::INPUT_FOCUS_PROMPT)
        return false;
    if (command_menu_shown(state) || !cursor_at_end(state))
        return false;
    const std::string_view input = state.input.text;
    // A bare "/role" gives an empty rest, not none, so it stops the request as well.
    if (role_command_rest(input))
        return false;
    // A request by key skips the length, tail and repeat checks below, but not the ones above.
    if (keys.suggester_ask_now)
        return true;
    if (text::utf8_char_count(text::trim_unicode_white_space(input)) < SUGGESTER_MIN_CHARS)
        return false;
    if (grey_tail_suffix(state))
        return false;
    return input != keys.suggester_asked;
}

// The result is a view into `grey_tail` and is valid only until that string changes.
std::optional<std::string_view> grey_tail_suffix(const app::AppState& state)
{
    if (!colours_on(state) || command_menu_shown(state) || !cursor_at_end(state))
        return std::nullopt;
    const std::string_view input = state.input.text;
    const std::string_view tail = state.input_keys.grey_tail;
    if (input.empty()) {
        if (state.input_keys.tail_for_empty && !tail.empty())
            return tail;
        return std::nullopt;
    }
    if (extends(tail, input))
        return tail.substr(input.size());
    return std::nullopt;
}

KeyOutcome grey_tail_keys(app::AppState& state, const console::KeyEvent& key,
                          std::chrono::steady_clock::time_point now)
{
    // Mid-line, Tab is the completion's and Right a move: neither is the tail's.
    if (!cursor_at_end(state))
        return outcome(OUTCOME_NOT_HANDLED);
    const console::KeyTag tag = key.code.tag();
    const bool tab = tag == console::KeyTag::Tab && key.mods == console::MOD_NONE;
    const bool right = tag == console::KeyTag::Right && key.mods == console::MOD_NONE;
    if (!tab && !right)
        return outcome(OUTCOME_NOT_HANDLED);
    if (std::optional<std::string_view> suffix = grey_tail_suffix(state)) {
        // The full text is copied first because the suffix points into state that the next calls
        // may change.
        const std::string taken = state.input.text + std::string(*suffix);
        line_editor_set_text(state, taken);
        state.input_keys.tail_for_empty = false;
        // The taken text no longer extends itself, so this looks for a longer one: after "git
        // push" it may offer "git push origin".
        grey_tail_update(state, now);
        return outcome(OUTCOME_REDRAW);
    }
    // The commands picker is shown while the prompt area drew its button; it opens on the mode
    // used last, as a click on the button opens it.
    if (right && state.prompt_area.commands_button) {
        state.prompt_area.picker_selection = mode_from_setting(state.settings);
        return outcome(OUTCOME_REDRAW);
    }
    const bool suggester_set = state.settings.suggestions && !state.settings.suggestions->empty();
    if (state.turn_running != 0 || !suggester_set)
        return outcome(OUTCOME_NOT_HANDLED);
    // Without colours the tail could not be told from the typed text, so it is never shown.
    if (!colours_on(state)) {
        app::app_push_notice_translated(state, "suggestions: the tail is grey, and this terminal shows no colours");
        return outcome(OUTCOME_REDRAW);
    }
    state.input_keys.suggester_ask_now = true;
    state.input_keys.suggester_deadline = now;
    return outcome(OUTCOME_REDRAW);
}

std::optional<std::string_view> role_command_rest(std::string_view text)
{
    const std::string_view rest = text::trim_unicode_white_space_start(text);
    if (!rest.starts_with("/role"))
        return std::nullopt;
    // The rest keeps its leading white space: "/role x" gives " x". The empty case is tested
    // before decoding, which needs a byte to read.
    const std::string_view after = rest.substr(5);
    if (after.empty() || text::is_unicode_white_space(text::utf8_decode_at(after, 0).code_point))
        return after;
    return std::nullopt;
}

void line_editor_set_text(app::AppState& state, std::string_view text)
{
    app::input_replace_text(state, text, false);
    command_menu_update(state);
}

} // namespace quarnel::keys
