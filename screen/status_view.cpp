// screen/status_view.cpp: what the status line shows, read out of the state once per frame.
#include <chrono>

#include "app/frame_state.h"
#include "app/models/effort_note_view.h"
#include "app/at_rest.h"
#include "app/goal_cycle.h"
#include "app/recall_state.h"
#include "app/stream_state.h"
#include "app/models/effort_rules.h"
#include "app/models/model_ref_rules.h"
#include "app/models/request_settings.h"
#include "app/models/rotation.h"
#include "screen/frame_build.h"
#include "screen/live_rows.h"
#include "screen/status_footer.h"
#include "state/lang/lang.h"
#include "state/settings/model_setting_ops.h"
#include "app/followups_state.h"
#include "app/swarm_board_state.h"
#include "app/models/models_state.h"

namespace quarnel::screen {

namespace {

// The end is exclusive: an Esc 799 ms old still arms the rewind, one 800 ms old does not.
constexpr std::chrono::milliseconds REWIND_WINDOW{800};

// A question can be open in the bottom view or as an inquiry in question mode. The state label and
// the key hint both ask here, so they agree on when one is open.
bool question_window_open(const app::AppState& state)
{
    return state.bottom_view == app::BOTTOM_VIEW_QUESTION ||
           (state.inquiry && state.inquiry->mode == app::InquiryMode::Question);
}

// The Esc pressed at rest less than 800 ms before this frame (a first Esc after it counts too).
bool rewind_armed(const app::AppState& state)
{
    if (state.turn_running != 0 || !state.input_keys.last_esc_at)
        return false;
    // The frame's own instant is preferred, so the age is measured against the time the frame is
    // drawn for; the clock is read only when the frame has none.
    const app::Instant now = state.frame->now.value_or(std::chrono::steady_clock::now());
    const app::Instant esc = *state.input_keys.last_esc_at;
    return esc > now || now - esc < REWIND_WINDOW;
}

std::optional<uint64_t> followups_elapsed(const app::AppState& state)
{
    // No value means nothing is pending, while 0 means work is pending but its start is not known.
    // The two must stay apart, because the caller shows the row by whether a value is there.
    const bool pending = state.follow_ups->refreshing || state.status.followups_after_turn ||
                         state.status.followups_by_command;
    if (!pending)
        return std::nullopt;
    return elapsed_since(state.frame->now, state.status.followups_requested_at).value_or(0);
}

// The level shown: the one level the model accepts when the chosen one is not among them.
ai::EffortLevel effective_effort(const app::AppState& state)
{
    // With the single level High and Low chosen, High is shown. A model whose only level is Off,
    // or one with several levels, leaves the chosen level as it is, even when it is not in the
    // list.
    const ai::EffortList levels = app::app_effort_levels(state);
    if (levels.size() == 1 && levels[0] != ai::EffortLevel::Off && !levels.contains(state.effort_level))
        return levels[0];
    return state.effort_level;
}

std::string_view model_name(const app::AppState& state) { return app::model_ref_split(state.current_model).model; }

std::string_view model_account(const app::AppState& state)
{
    // An account written in the model reference wins over the session's current one.
    const std::string_view written = app::model_ref_split(state.current_model).account;
    return written.empty() ? std::string_view(state.current_account) : written;
}

// Null when there is no such request, so each caller tests the pointer before reading it.
const app::SentRequest* sent_for_current(const app::AppState& state) { return app::sent_request_for_current(state); }

// The budget settings.toml gives the model (first entry; 0 when none).
uint64_t settings_budget(const app::AppState& state, std::string_view model)
{
    // A missing entry and an entry of 0 look the same to the caller, which suits the comparison
    // with the override in effort_view.
    return state::settings_model_number_lookup(state.settings.model_output_limits, model).value_or(0);
}

// A plain cast would wrap 4294967296 to 0, which would read as no budget at all; this gives
// 4294967295 instead.
uint32_t saturated(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : uint32_t(value); }

StatusEffort effort_view(const app::AppState& state, ai::EffortLevel level)
{
    StatusEffort effort;
    effort.level = uint8_t(level);
    effort.sent_differs = state.models->effort_differs;
    // Without a sent request `sent_text` keeps its initial value. Only a request that named a
    // level carries its own text; the other two cases get fixed words.
    if (const app::SentRequest* sent = sent_for_current(state)) {
        switch (sent->effort) {
        case app::SentEffort::Level: effort.sent_text = sent->effort_text; break;
        case app::SentEffort::Off: effort.sent_text = "off"; break;
        case app::SentEffort::Default: effort.sent_text = "default"; break;
        }
    }
    // The note is about the level the person asked for, which the shown one may have fitted: by
    // what the last request sent, else by what a request would send.
    const ai::EffortLevel chosen = app::app_wanted_effort(state).value_or(level);
    const app::SentRequest* sent = sent_for_current(state);
    effort.note = (sent ? app::effort_sent_note(state, chosen, *sent) : app::effort_choice_note(state, chosen)).value_or("");
    effort.budget = output_budget_tokens(state);
    // An override counts only for the model it was set for, and only when it departs from the
    // settings: 16000 against a configured 8000 is marked, 8000 against 8000 is not.
    const auto& override_limit = state.models->output_limit_override;
    effort.budget_overridden = override_limit && override_limit->first == model_name(state) &&
                               override_limit->second != settings_budget(state, model_name(state));
    return effort;
}

StatusKeyHint key_hint(const app::AppState& state)
{
    // A decision or answer being awaited, typed text and a turn already being interrupted all
    // silence the hint, so these tests come before the one for a running turn.
    if (state.pending_permission || question_window_open(state) || !state.input.text.empty() ||
        state.turn_running == 2)
        return StatusKeyHint::None;
    if (state.turn_running == 1)
        return app::auto_cycle_active(state) ? StatusKeyHint::StopCycle : StatusKeyHint::Interrupt;
    return StatusKeyHint::Commands;
}

std::optional<float> rate(const app::AppState& state, bool& estimated)
{
    const app::StatusFacts& facts = state.status;
    const app::ThroughputMeter& meter = state.stream->meter;
    // While a measurement is open its live rate is shown and marked as estimated; once closed, the
    // last stored rate and its kind are used. `estimated` is written on every path, also when no
    // rate is returned, and a live rate of zero counts as none yet.
    if (!meter.measure_open) {
        estimated = facts.last_rate_kind == app::RateKind::Estimated;
        if (facts.last_rate_kind == app::RateKind::None)
            return std::nullopt;
        return facts.last_rate;
    }
    estimated = true;
    if (meter.rate > 0)
        return meter.rate;
    return std::nullopt;
}

} // namespace

std::string_view status_state_label(const app::AppState& state)
{
    // The order is the priority: a permission question hides an open question, and both hide the
    // state of the turn, since the turn may still be running while it waits for the person.
    if (state.pending_permission)
        return " \u00b7 awaiting your decision";
    if (question_window_open(state))
        return " \u00b7 awaiting your answer";
    switch (state.turn_running) {
    case 0: return " \u00b7 ready";
    case 1: return " \u00b7 working";
    default: return " \u00b7 interrupting";
    }
}

std::optional<uint64_t> status_quota_left(const app::AppState& state)
{
    return app::quota_left_percent(state.status, state.current_account);
}

// The first source with a value other than 0 wins: the override for this model, then the settings,
// then the last request's explicit budget or the catalog limit. The effort view takes its budget
// from here as well.
uint32_t output_budget_tokens(const app::AppState& state)
{
    const std::string_view model = model_name(state);
    const auto& override_limit = state.models->output_limit_override;
    // Returned as it stands, without the catalog limit below: an override of 64000 is shown as
    // 64000 even where the catalog gives 32000.
    if (override_limit && override_limit->first == model && override_limit->second != 0)
        return override_limit->second;
    if (const std::optional<uint64_t> configured = state::settings_model_number_lookup(state.settings.model_output_limits, model);
        configured && *configured != 0)
        return saturated(*configured);
    // What the catalogs give at the shown effort.
    const uint32_t catalog = app::app_effort_output_limit(state, effective_effort(state));
    // The sent budget may have gone out under a larger limit than the one for the level now shown,
    // so the lower of the two is taken: 64000 sent with a catalog limit of 32000 shows 32000.
    if (const app::SentRequest* sent = sent_for_current(state); sent && sent->explicit_budget)
        return std::min(saturated(*sent->explicit_budget), catalog);
    return catalog;
}

// Only reads the state. The frame, models, stream, recall, swarm board and follow-ups are used
// without a null test, so they must be set before a view is asked for; the permission mode is
// tested and may be absent.
StatusView status_view_from(const app::AppState& state)
{
    const app::StatusFacts& facts = state.status;
    StatusView v;
    v.width = state.content_width;
    v.translates = state::lang_translates_now();
    v.model_label = facts.model_label;
    v.model_label_width = facts.model_label_width;
    v.state_label = status_state_label(state);
    v.rows_below = state.transcript_scroll;
    if (state.models->permission_mode)
        v.permission = state.models->permission_mode->effective();
    v.agy_tools = app::account_provider(state.current_account) == "agy-cli";
    // The hint promises a quit only when the next Ctrl+C gets past the quit guard.
    v.quit_armed = state.input_keys.ctrl_c_armed && app::quit_guard_passes(state);
    v.rewind_armed = rewind_armed(state);
    v.queued = state.queued_messages.size();
    v.rsi_text = facts.rsi_text;
    v.pair_text = facts.pair_text;
    v.update_text = facts.update_text;
    v.auto_off = state.auto_turns.off;
    v.dream = state.dream_running;
    v.followups_elapsed_ms = followups_elapsed(state);
    // Settled before the schedule text, which is filled in only when the side panel is not shown.
    v.side_panel = frame_side_panel_shown(state);
    if (!v.side_panel)
        v.schedule_text = facts.schedule_text;
    // A running swarm's own line: its members by state, its posts and where its board is.
    v.swarm_text = !state.swarm_board->status_line.empty() ? std::string_view(state.swarm_board->status_line)
                                                          : std::string_view(facts.swarm_text);
    // Set before the next line, which counts the held letters among the pending ones: 3 queued and
    // 2 held give 5 pending.
    v.peer_held = state.peer_letters_held.size();
    v.peer_pending = state.peer_letters_queued.size() + v.peer_held;
    // Without a configured limit the turns never run out. With a limit of 0 they count as run out
    // only after at least one was used.
    v.peer_turns_out = facts.peer_turns_used > 0 && state.settings.peer_turns &&
                       facts.peer_turns_used >= *state.settings.peer_turns;
    // Text typed during a running turn silences key_hint, and this flag takes its place unless the
    // recall is open.
    v.queue_hint = state.turn_running == 1 && !state.recall->open && !state.input.text.empty();
    v.attached = state.attachments.size();
    const ai::EffortLevel level = effective_effort(state);
    // With the effort off, `v.effort` stays as constructed and neither the note nor the budget is
    // worked out.
    if (level != ai::EffortLevel::Off)
        v.effort = effort_view(state, level);
    v.tier = app::service_tier_for_account(state, model_name(state), model_account(state));
    // Once a request went out, the row tells the speed it went at: a tier the provider refused
    // (the session goes on at the standard speed) or one the connection does not carry is not shown.
    if (const app::SentRequest* sent = sent_for_current(state); sent && !sent->faster)
        v.tier = {};
    if (const std::optional<size_t> at = app::rotation_find_current(state))
        v.rotation = std::pair<uint64_t, uint64_t>(*at, state.settings.rotation.size());
    v.context = context_view_from(state);
    v.cost_row_shown = state.frame->spend_row_shown;
    v.tokens = state.usage_in + state.usage_out;
    v.quota_left_percent = status_quota_left(state);
    // The call also fills `rate_estimated` through its reference parameter, so the two fields
    // belong to the same reading.
    v.rate = rate(state, v.rate_estimated);
    v.cache_last = facts.cache_last;
    v.cache_samples = facts.cache_samples;
    v.cache_sum = facts.cache_sum;
    v.extra_texts = facts.extra_texts;
    v.key_hint = key_hint(state);
    return v;
}

} // namespace quarnel::screen
