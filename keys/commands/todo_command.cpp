// keys/commands/todo_command.cpp: `/todo`.
#include "keys/commands/todo_command.h"

#include <chrono>
#include <optional>

#include "agent/planning/todo_edits.h"
#include "agent/planning/todo_list.h"
#include "app/frame_state.h"
#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "keys/todo_window_keys.h"
#include "state/lang/lang.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

constexpr std::string_view TODO_USAGE =
    "`/todo` \xE2\x80\x94 the window \xC2\xB7 `/todo add TEXT` \xC2\xB7 `/todo done N` \xC2\xB7 `/todo rm N` \xC2\xB7 "
    "`/todo after N M\xE2\x80\xA6` \xC2\xB7 `/todo clear` \xC2\xB7 `/todo run [NAME|TASK]` \xC2\xB7 `/todo template NAME "
    "[TASK]` \xC2\xB7 `/todo status` \xC2\xB7 `/todo runs`";

// The step a reference names: leading `#`s, an optional `+`, digits within 32 bits, and a row
// that shows that number; its index in the list.
std::optional<size_t> todo_reference(const app::AppState& state, std::string_view word)
{
    while (word.starts_with('#'))
        word.remove_prefix(1);
    const std::optional<uint64_t> value = text::parse_u64(word, text::LeadingPlus::allowed);
    // The bound refuses what no 32-bit step number can equal: "##12" and "+12" both give 12, while
    // 5000000000 names nothing.
    if (!value || *value > UINT32_MAX)
        return std::nullopt;
    // The result is a position, not the number itself: with rows 4, 7, 9 the word "#7" gives 1. It
    // holds only while the rows match the list, hence the sync before each lookup.
    for (size_t row = 0; row < state.todo_rows.size(); ++row)
        if (state.todo_rows[row] == *value)
            return row;
    return std::nullopt;
}

KeyOutcome todo_usage(app::AppState& state) { return slash_reply(state, TODO_USAGE); }

} // namespace

void todo_window_sync(app::AppState& state, const std::vector<agent::TodoStep>& steps)
{
    // Both vectors are emptied and refilled in one loop, so the same index means the same step in
    // each.
    state.todo_rows.clear();
    state.frame->todo.clear();
    for (const agent::TodoStep& step : steps) {
        state.todo_rows.push_back(step.id);
        state.frame->todo.push_back({step.text, uint8_t(step.state == agent::TodoState::Doing  ? 2
                                                       : step.state == agent::TodoState::Done ? 3
                                                                                              : 0)});
    }
}

KeyOutcome slash_todo(app::AppState& state, std::string_view argument)
{
    if (argument.empty()) {
        if (!state.todo_list)
            return slash_reply(state, "todo: this session has no todo list");
        // The window answers by itself: no line in the transcript.
        state.slash->command_echo.reset();
        todo_window_open(state);
        return outcome(OUTCOME_REDRAW);
    }
    if (!state.todo_list)
        return slash_reply(state, "todo: this session has no todo list");
    agent::TodoList& list = *state.todo_list;
    // The rows follow the list as it stands, the model's own changes included.
    todo_window_sync(state, agent::todo_list_snapshot(list));
    const auto [word, rest] = text::split_first_unicode_word(argument);
    // Looked up before the command word is known; `add` ignores it, so "add 3 eggs" keeps its
    // whole text.
    const std::optional<size_t> step = todo_reference(state, text::split_first_unicode_word(rest).word);
    agent::TodoEdit edit;
    if (word == "add") {
        // The row count as position puts the new step after the last one.
        edit = agent::TodoInsert{state.todo_rows.size(), std::string(rest)};
    } else if (word == "done" && step) {
        edit = agent::TodoSetState{*step, agent::TodoState::Done};
    } else if ((word == "rm" || word == "drop") && step) {
        edit = agent::TodoRemove{*step};
    } else if (word == "after" && step) {
        // For "after 4 1 2" the step is 4 and the waits are read from "1 2". They stay as parsed
        // numbers, while the step itself is passed as an index.
        const std::optional<std::vector<uint32_t>> waits = agent::todo_step_numbers_parse(text::split_first_unicode_word(rest).rest);
        if (!waits)
            return todo_usage(state);
        edit = agent::TodoSetWaits{*step, *waits};
    } else if (word == "clear") {
        if (state.todo_rows.empty())
            return slash_reply(state, "todo: the list is empty already");
        edit = agent::TodoClear{};
    } else {
        // A known word whose number matches no row also ends here, as "done 99" in a list without
        // a 99.
        return todo_usage(state);
    }
    // A returned text is the refusal. Leaving here keeps the signature and the changed flag as
    // they were.
    if (const std::optional<std::string> refused = agent::todo_apply_edit(list, std::move(edit)))
        return slash_reply(state, app::notice_text("todo: {}", {std::string(state::translate_ui_text(*refused))}));
    // One snapshot feeds the rows, the signature and the count, so the three agree with each
    // other.
    const std::vector<agent::TodoStep> steps = agent::todo_list_snapshot(list);
    todo_window_sync(state, steps);
    state.todo_signature = todo_signature(steps);
    state.todo_changed = true;
    size_t done = 0;
    for (const agent::TodoStep& each : steps)
        done += each.state == agent::TodoState::Done ? 1 : 0;
    const std::string flash =
        steps.empty() ? std::string(state::translate_ui_text("todo: the list is cleared"))
                      : app::notice_text("todo: {}/{} done", {std::to_string(done), std::to_string(steps.size())});
    app::flash_for(state, flash, std::chrono::steady_clock::now());
    return outcome(OUTCOME_TODO_CHANGED);
}

} // namespace quarnel::keys
