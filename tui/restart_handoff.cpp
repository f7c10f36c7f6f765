// tui/restart_handoff.cpp: restoring and collecting the restart hand-off.
#include "tui/restart_handoff.h"

#include <cstdio>

#include "app/notices.h"
#include "keys/line_editor.h"
#include "platform/inherited_handles.h"
#include "state/zone/zone.h"
#include "text/utf8.h"

namespace quarnel::tui {

namespace {

std::string two_digits(int64_t value)
{
    char out[8];
    std::snprintf(out, sizeof out, "%02lld", static_cast<long long>(value));
    return out;
}

// The input with every placeholder replaced by what it stands for.
std::string expanded(std::string_view text, const std::vector<app::InputChip>& chips)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const app::InputChip& chip : chips)
        pairs.emplace_back(chip.placeholder, chip.text);
    return pairs.empty() ? std::string(text) : keys::replace_all_pairs(text, pairs);
}

// The cursor after the expansion: unchanged when the length is, else the end.
uint64_t expanded_cursor(std::string_view before, std::string_view after, size_t cursor)
{
    return before.size() == after.size() ? cursor : after.size();
}

} // namespace

size_t handoff_cursor(std::string_view draft, uint64_t cursor)
{
    if (cursor == 0)
        return 0;
    if (cursor < draft.size() && text::utf8_is_char_boundary(draft, size_t(cursor)))
        return size_t(cursor);
    return draft.size();
}

std::string restart_notice_text(int64_t at, int64_t offset, std::string_view from)
{
    std::string notice = "restarted";
    if (at > 0) {
        const int64_t local = at + offset;
        const state::CivilDate date = state::civil_from_time(local);
        const int64_t of_day = local - state::floor_div(local, 86400) * 86400;
        notice += " " + two_digits(date.day) + "." + two_digits(date.month) + " " + two_digits(of_day / 3600) + ":" +
                  two_digits(of_day / 60 % 60) + ":" + two_digits(of_day % 60);
    }
    if (!from.empty())
        notice += std::string(at > 0 ? " · was " : ": was ") + std::string(from);
    return notice;
}

std::vector<std::string> handoff_notices(const session::HandoffUi& handoff)
{
    std::vector<std::string> notices;
    if (handoff.said && !handoff.said->empty())
        notices.push_back(*handoff.said);
    notices.push_back(restart_notice_text(handoff.at, handoff.offset, handoff.from));
    return notices;
}

void handoff_restore(app::AppState& state, const session::HandoffUi& handoff)
{
    state.input.text = handoff.draft;
    state.input.cursor = handoff_cursor(handoff.draft, handoff.cursor);
    for (const std::string& notice : handoff_notices(handoff))
        app::app_push_notice_translated(state, notice);
    if (handoff.stash && !state.stash) {
        app::InputStash stash;
        stash.text = *handoff.stash;
        stash.cursor = handoff_cursor(stash.text, handoff.stash_cursor);
        for (const auto& [text, flag] : handoff.stash_files)
            stash.extra_parts.emplace_back(text, uint8_t(flag));
        state.stash = std::move(stash);
    }
    for (const std::string& text : handoff.queue)
        state.queued_messages.push_back({text});
    if (handoff.prev_persona)
        state.role_state.previous_role_text = handoff.prev_persona;
    // The successor's first prompt waits for the person: in the empty input line, else queued
    // first. Nothing is sent without an Enter.
    if (!handoff.first.empty()) {
        if (state.input.text.empty()) {
            state.input.text = handoff.first;
            state.input.cursor = handoff.first.size();
        } else {
            state.queued_messages.push_front({handoff.first});
        }
    }
}

size_t handoff_jobs_adopt(session::HandoffState& handoff)
{
    if (handoff.handed_jobs.empty())
        return 0;
    std::vector<platform::HandedJob> jobs;
    for (const session::HandoffJob& job : handoff.handed_jobs)
        jobs.push_back({job.group, job.fds});
    handoff.handed_jobs.clear();
    return platform::handed_jobs_end(jobs);
}

std::optional<session::HandoffState> handoff_collect(const app::AppState& state, const RestartMoment& moment)
{
    if (!state.restart_request)
        return std::nullopt;
    const app::RestartRequest& request = *state.restart_request;
    session::HandoffState handoff;
    session::HandoffUi& ui = handoff.ui;
    ui.draft = keys::replace_all_pairs(state.input.text, state.input.pastes);
    ui.cursor = expanded_cursor(state.input.text, ui.draft, state.input.cursor);
    if (state.stash) {
        ui.stash = expanded(state.stash->text, state.stash->chips);
        ui.stash_cursor = expanded_cursor(state.stash->text, *ui.stash, state.stash->cursor);
        for (const auto& [text, flag] : state.stash->extra_parts)
            ui.stash_files.emplace_back(text, flag != 0);
    }
    for (const app::QueuedMessage& message : state.queued_messages)
        ui.queue.push_back(message.text);
    ui.model = state.current_account.empty() ? state.current_model
                                             : state.current_model + "@" + state.current_account;
    ui.prev_persona = state.role_state.previous_role_text;
    ui.resume_auto = request.resume && state.turn_running != 0;
    ui.into = request.into.value_or(std::string());
    ui.first = request.first.value_or(std::string());
    ui.from = moment.from;
    ui.at = moment.at;
    ui.offset = moment.offset;
    ui.inline_run = moment.inline_run;
    return handoff;
}

} // namespace quarnel::tui
