// keys/commands/compact_command.cpp: `/compact` and its picker.
#include "keys/commands/compact_command.h"

#include <chrono>
#include <string>

#include "app/fold_notices.h"
#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// The share of the window at which the history folds by itself, and the count past which it
// does, when the settings say nothing.
constexpr uint8_t COMPACT_AT_BUILT_IN = 80;
constexpr uint64_t COMPACT_TOKENS_BUILT_IN = 250'000;

// "fold by itself at N% of the window, or off — now 80%, and past 250k tokens".
std::string compact_setting_line(const app::AppState& state)
{
    const uint8_t share = state.settings.compact_at.value_or(COMPACT_AT_BUILT_IN);
    std::string now = share == 0 ? std::string(state::translate_ui_text("off")) : std::to_string(share) + "%";
    std::string past;
    past += state::translate_ui_text(", and past ");
    text::push_count_compact(COMPACT_TOKENS_BUILT_IN, past);
    past += state::translate_ui_text(" tokens");
    return app::notice_text("fold by itself at N% of the window, or off \xE2\x80\x94 now {}{}", {now, past});
}

app::PickerRow compact_picker_row(std::string_view command, std::string_view description, uint8_t mark)
{
    app::PickerRow row;
    row.command = std::string(command);
    row.label = std::string(command) + "  " + std::string(description);
    row.style = mark;
    return row;
}

} // namespace

KeyOutcome compact_now(app::AppState& state, std::optional<std::string_view> keep)
{
    state.slash->command_echo.reset();
    // With a fold running the flash line says so and nothing goes to the session.
    if (!app::compact_begin(state, keep, std::chrono::steady_clock::now()))
        return outcome(OUTCOME_REDRAW);
    KeyOutcome out = outcome(OUTCOME_COMPACT_HISTORY);
    if (keep)
        out.texts.emplace_back(*keep);
    return out;
}

KeyOutcome slash_compact(app::AppState& state, std::string_view words)
{
    if (words == "now")
        return compact_now(state, std::nullopt);
    if (!words.empty())
        return compact_now(state, words);
    app::PickerWindow& picker = state.rewind_picker;
    picker = {};
    picker.rows.push_back(compact_picker_row(
        "/compact now", state::translate_ui_text("a summary, and the last messages word for word"), PICKER_ROW_RUNS));
    picker.rows.push_back(compact_picker_row(
        "/compact",
        state::translate_ui_text("\xE2\x80\xA6" "and name what the summary must keep: `/compact the parser work`"),
        PICKER_ROW_TO_LINE));
    picker.rows.push_back(compact_picker_row("/context compact", compact_setting_line(state), PICKER_ROW_TO_LINE));
    picker.rows.push_back(compact_picker_row(
        "/new", state::translate_ui_text("start afresh; this conversation stays on the disk"), PICKER_ROW_RUNS));
    picker.prompt = std::string(state::translate_ui_text("compact \xC2\xB7 fold the history"));
    picker.chosen = false;
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
