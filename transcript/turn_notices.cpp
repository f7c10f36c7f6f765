// transcript/turn_notices.cpp: texts from the provider and the harness are sanitized before they
// join a line.
#include "transcript/turn_notices.h"

#include <algorithm>
#include <chrono>

#include "agent/turn_event.h"
#include "accounts/usage/account_switch.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/usage_refresh.h"
#include "agent/turn_records.h"
#include "app/notices.h"
#include "app/stream_state.h"
#include "render/notecard.h"
#include "render/text_fit.h"
#include "render/theme/theme.h"
#include "render/transcript_log.h"
#include "state/lang/lang.h"
#include "state/lang/lines.h"
#include "text/ascii.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/stream_lines.h"
#include "transcript/thinking_lines.h"
#include "app/errand_state.h"
#include "app/models/models_state.h"

namespace quarnel::transcript {

namespace {

// Applies the events of a running turn to the application state. Retries, replaced answers and
// stalls become sanitized lines in the output log, while harness notes and note cards are
// announced as notices and permission decisions are queued as decision lines. Most functions also
// update the turn's shared `StreamState`, which must already exist because `state.stream` is
// dereferenced directly. Its waiting, in-flight, retry and stall fields are set together, so an
// event that changes one has to leave the others consistent.
constexpr std::string_view PROVIDER_ANSWERED = "the provider answered ";

void push_reason(std::string& out, std::string_view reason)
{
    // Trimming comes before the empty test, so a reason of white space alone adds nothing and the
    // line does not end in a bare colon.
    const std::string_view trimmed = text::trim_unicode_white_space(reason);
    if (trimmed.empty())
        return;
    out += ": ";
    text::push_sanitized_text(trimmed, out);
}

// Restarts the wait at `now` and drops any earlier stall end, so a deadline left by a limit does
// not outlive the stall once a retry or a delegate's wait begins. The in-flight and retry flags
// differ between callers, so each sets them itself.
void waiting(app::StreamState& stream, app::Instant now)
{
    stream.waiting_since = now;
    stream.activity_since.reset();
    stream.stall_until.reset();
}

} // namespace

std::string approval_label(bool allowed, std::string_view by, uint32_t took_ms)
{
    std::string label = allowed ? " \xe2\x88\x9a " : " \xc3\x97 "; // " √ " / " × "
    // Only the exact text "cache" selects the cached wording; any other decider, an empty one
    // included, reads as automatic.
    const bool cached = by == "cache";
    label += state::translate_ui_text(cached ? (allowed ? "cached approved" : "cached denied")
                                             : (allowed ? "auto approved" : "auto denied"));
    if (took_ms != 0) {
        label += state::translate_ui_text(" in ");
        // The duration is passed as whole seconds and the remaining nanoseconds: 1250 ms becomes 1
        // and 250,000,000. The remainder is at most 999,000,000, which fits in 32 bits.
        text::push_duration_short(took_ms / 1000, (took_ms % 1000) * 1'000'000, label);
    }
    label += " \xc2\xb7 ";
    return label;
}

void permission_decision_apply(app::AppState& state, const agent::ProgressPermission& decision)
{
    app::StreamState& stream = *state.stream;
    const std::string id = decision.id.value_or("");
    const std::string by = decision.by.value_or("");
    const std::string reason = decision.reason.value_or("");
    // Counted before the branches below, because a refusal can leave through either early return
    // and must reach the turn's refusal figure in both cases.
    if (!decision.allowed)
        stream.refused += 1;
    // A named checker or the decider "judge" gives the long form with label and bracketed model. A
    // judge that names no checker is shown as "unknown model".
    if (decision.checker || by == "judge") {
        // CALL POINT (later): the checker-used bit of the app's turn flags.
        app::DecisionLine line{id, approval_label(decision.allowed, by, decision.took_ms), " \xc2\xb7 ["};
        text::push_sanitized_text(decision.checker.value_or("unknown model"), line.text);
        line.text += ']';
        // Only an approval carries its reason on the line. A refusal's reason goes to
        // `refusal_notes` under the same call id, so the two can be matched later.
        if (decision.allowed)
            push_reason(line.text, reason);
        else
            stream.refusal_notes.push_back({id, reason});
        stream.decision_lines.push_back(std::move(line));
        return;
    }
    // A refusal by anyone other than a checker or judge changes nothing but the counter above: no
    // decision line and no refusal note is stored.
    if (!decision.allowed)
        return;
    // The label stays empty here, as this short form shows only the decider and the reason.
    // "human" becomes the translated "you"; other names are shown as they came, after sanitizing.
    app::DecisionLine line{id, {}, " \xe2\x88\x9a "};
    text::push_sanitized_text(by == "human" ? state::translate_ui_text("you") : std::string_view(by), line.text);
    push_reason(line.text, state::translate_text_lines(reason).view());
    stream.decision_lines.push_back(std::move(line));
}

void retry_notice_apply(app::AppState& state, std::string_view why, uint32_t attempt, uint32_t of, uint32_t wait_ms,
                        app::Instant now)
{
    // Pending thinking lines are flushed first, so they come before the retry line instead of
    // after it.
    thinking_flush_lines(state);
    // The lead-in is cut to keep the line short: "the provider answered 503" is shown as "503".
    if (why.starts_with(PROVIDER_ANSWERED))
        why.remove_prefix(PROVIDER_ANSWERED.size());
    std::string line(state::translate_ui_text("\xe2\x86\xbb retry "));
    // A retry of the whole turn after a network failure (the turn's fallback chain) carries no
    // count: the line names the failure alone.
    if (of != 0) {
        // With attempt 2 of 5 and a wait of 1500 ms, this writes "2/5", then " in " and the
        // duration built from 1 second and 500,000,000 nanoseconds.
        text::push_decimal(attempt, line);
        line.push_back('/');
        text::push_decimal(of, line);
        line += state::translate_ui_text(" in ");
        text::push_duration_short(wait_ms / 1000, (wait_ms % 1000) * 1'000'000, line);
        line.push_back(' ');
    }
    line += "\xe2\x80\x94 ";
    text::push_sanitized_text(why, line);
    // The log receives the whole line, and only the notice is cut to the transcript width, so a
    // long provider message stays complete in the log.
    render::output_log_push(state.output_log, render::TranscriptItemKind::StopNotice, line);
    std::string shown;
    render::push_text_ellipsized(shown, line, transcript_width(state));
    app::app_push_notice(state, shown, app::NoticeStyle{true, 14, {}}, 1);
    app::StreamState& stream = *state.stream;
    waiting(stream, now);
    // The failed request is over and the next one has not begun, so nothing is in flight while the
    // retry is pending.
    stream.request_in_flight = false;
    stream.retry_pending = true;
}

void answer_replaced_notice_apply(app::AppState& state, std::string_view why)
{
    // The provider's text is sanitized before it is filled into the translated template. Unlike a
    // retry notice, this one leaves the stream's waiting state alone.
    std::string clean;
    text::push_sanitized_text(why, clean);
    const std::string line = state::translate_filled(agent::TEXT_ANSWER_BROKE_OFF, {clean});
    render::output_log_push(state.output_log, render::TranscriptItemKind::StopNotice, line);
    std::string shown;
    render::push_text_ellipsized(shown, line, transcript_width(state));
    app::app_push_notice(state, shown, app::NoticeStyle{true, 14, {}}, 1);
}

void budget_apply(app::AppState& state, const agent::ProgressBudget& figures, app::Instant now, uint64_t now_unix_s)
{
    app::StreamState& stream = *state.stream;
    stream.budget = figures;
    stream.budget_at = now_unix_s;
    stream.budget_account = state.current_account;
    // The same figures are the account's last limit snapshot, which the usage sheet shows.
    app::StatusFacts& status = state.status;
    status.quota_account = state.current_account;
    status.quota[0] = {figures.requests_left, figures.requests_limit};
    status.quota[1] = {figures.tokens_left, figures.tokens_limit};
    // Cleared first, so figures that carry neither kind of reset do not keep the reset of an
    // earlier snapshot.
    status.quota_reset = {};
    if (const auto* in = std::get_if<agent::BudgetResetIn>(&figures.reset))
        status.quota_reset = {ai::RateLimitReset::Kind::InSeconds, int64_t(in->seconds)};
    else if (const auto* at = std::get_if<agent::BudgetResetAt>(&figures.reset))
        status.quota_reset = {ai::RateLimitReset::Kind::At, at->time};
    // The figures are already stored at this point; modes other than Ask and Auto only skip the
    // refresh of other accounts.
    const state::LimitsSwitch mode = state.settings.limits_switch;
    if (mode != state::LimitsSwitch::Ask && mode != state::LimitsSwitch::Auto)
        return;
    const std::string_view account = state.current_account;
    const std::string_view model = state.current_model;
    const uint64_t used = accounts::limit_registry_account_status(account, model, now_unix_s).value_or(0);
    // Usage is compared in tenths of a percentage point. With the default of 90 the threshold is
    // 900, and the refresh starts once `used` reaches 800, ten points early. Unknown usage counts
    // as 0, so then, at that default, only an open limit on the model lets the code go on.
    const uint64_t threshold = uint64_t(state.settings.limits_switch_at.value_or(90)) * 10;
    if (used + 100 < threshold && !accounts::limit_registry_model_limited(account, model, now_unix_s))
        return;
    accounts::AccountsConfig config;
    for (const app::AccountRowEntry& row : state.models->account_rows)
        config.known.push_back(row.name);
    config.composites = state.errands->pools.composites;
    config.current_label = state.accounts_panel.selected_label;
    config.mode = mode == state::LimitsSwitch::Ask ? accounts::SwitchMode::Ask : accounts::SwitchMode::Auto;
    config.switch_at = state.settings.limits_switch_at.value_or(90);
    const std::vector<accounts::SwitchCandidate> candidates =
        accounts::account_candidates_for_model(config, model, account, now_unix_s);
    accounts::UsageTable& table = state.errands->usage;
    // At most the first two candidates are looked at. One skipped for a recent read still takes
    // its place, so a third is not tried instead.
    for (size_t i = 0; i < candidates.size() && i < 2; ++i) {
        const std::string& name = candidates[i].account;
        const auto row = std::find_if(table.refresh_rows.begin(), table.refresh_rows.end(),
                                      [&](const accounts::UsageRefreshRow& r) { return r.account == name; });
        if (row != table.refresh_rows.end() && row->started_at && now - *row->started_at < std::chrono::seconds(60))
            continue;
        // Only marks the row as due at `now`; no read is started here.
        accounts::usage_row_for_model(table, name).forced_at = now;
    }
}

void usage_window_apply(app::AppState& state, const accounts::ClaudePlanWindow& window, uint64_t now_unix_s)
{
    accounts::usage_table_add_claude_window(state.errands->usage.snapshots, state.current_account, window, now_unix_s);
}

void stall_notice_apply(app::AppState& state, std::string_view message, uint64_t resume_at_ms, bool limit,
                        app::Instant now, uint64_t now_unix_ms)
{
    thinking_flush_lines(state);
    if (message.starts_with(PROVIDER_ANSWERED))
        message.remove_prefix(PROVIDER_ANSWERED.size());
    std::string line = limit ? "\xe2\x8f\xb8 limit \xe2\x80\x94 " : "\xe2\x8f\xb8 offline \xe2\x80\x94 ";
    text::push_sanitized_text(message, line);
    render::output_log_push(state.output_log, render::TranscriptItemKind::StopNotice, line);
    app::StreamState& stream = *state.stream;
    // Sets the same waiting marks as `waiting()`, but `stall_until` is left to the two cases
    // below, which must give it a value.
    stream.waiting_since = now;
    stream.activity_since.reset();
    stream.request_in_flight = false;
    stream.retry_pending = false;
    if (!limit) {
        // The outer optional is set and the inner one empty: the turn is stalled with no known
        // end. A plain `reset()` would mean that it is not stalled at all.
        stream.stall_until.emplace(std::nullopt);
        return;
    }
    // The comparison guards the unsigned subtraction: a resume time already past gives 0 rather
    // than a huge wait. Resuming at 5000 when it is 3000 gives 2000 ms, which is then added to the
    // `app::Instant` clock.
    const uint64_t wait_ms = resume_at_ms > now_unix_ms ? resume_at_ms - now_unix_ms : 0;
    stream.stall_until.emplace(now + std::chrono::milliseconds(wait_ms));
}

void harness_note_apply(app::AppState& state, std::string_view text, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    // Both kinds of note are recognized by their English prefix, so `text` must arrive
    // untranslated; translation happens only when the notice is pushed.
    if (text.starts_with("the limit on steps ("))
        stream.step_limit_hit = true;
    // With tool calls still pending the turn is busy with them, so the note does not switch it to
    // waiting.
    if (text.starts_with("[agy] ") && stream.pending_tool_calls.empty()) {
        waiting(stream, now);
        stream.request_in_flight = true;
        stream.retry_pending = false;
    }
    if (!text::trim_unicode_white_space(text).empty())
        app::app_push_notice(state, state::translate_ui_text(text), app::NoticeStyle{}, 1);
}

void note_card_apply(app::AppState& state, const agent::ProgressNoteCard& card, app::Instant now)
{
    app::StreamState& stream = *state.stream;
    // The flag and the count change and the old card is cleared before the build, so a card that
    // builds to nothing still counts as sent and leaves the slot empty.
    stream.note_flag = true;
    stream.note_cards_sent += 1;
    stream.note_card_slot.reset();
    std::optional<render::NoteKind> kind;
    if (card.kind)
        kind = render::note_kind_parse(text::ascii_lower(*card.kind));
    const bool light = render::theme_palette_resolve(state.theme_config).light();
    std::optional<render::NoteCard> built = render::notecard_build(card.title, card.brief.value_or(std::string()),
                                                                   card.text, kind, card.fresh_card ? 1 : 0, light, "");
    if (!built)
        return;
    const std::string title = text::text_without_unsafe(built->title);
    // The card goes to the terminal's notes column with the next frame; a fresh card starts a
    // new one rather than updating the last.
    if (state.drovik_fullscreen) {
        // The marker that starts a new card must be queued before the card itself, because the
        // outbox is filled in the order it is to be applied.
        if (card.fresh_card)
            state.notes_outbox.push_back(app::NotesOutboxItem{true, {}});
        // The fields are copied, not moved, because `built` is still needed whole for
        // `note_card_slot` below.
        state.notes_outbox.push_back(
            app::NotesOutboxItem{false, app::NoteCard{built->title, built->brief, built->items, built->markdown, false, false}});
        state.notes_last_card_at = now;
    }
    stream.note_card_slot = std::move(*built);
    stream.note_card_at = now;
    app::app_push_notice(state, std::string(state::translate_ui_text("drovik note: ")) + title, app::NoticeStyle{}, 0);
}

} // namespace quarnel::transcript
