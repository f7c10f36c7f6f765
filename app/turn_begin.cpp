// app/turn_begin.cpp: a turn's start in the app: the handles of the last one released, the
// rotation advanced, the spending word and the per-turn settings read.
#include "app/turn_begin.h"
#include "app/app_state.h"

#include <algorithm>

#include "app/models/rotation.h"
#include "app/errand_state.h"
#include "app/running_keys_state.h"
#include "app/models/models_state.h"
#include "app/stream_state.h"
#include "accounts/usage/usage_snapshot.h"
#include "platform/wall_clock.h"
#include "turn/run/switch_state.h"

namespace quarnel::app {

namespace {

constexpr uint8_t TURN_BEGUN_MARK = 4;

bool tool_row_of_the_turn(const ToolCallRow& row)
{
    // Shell commands ("!") and history folds ("≡") outlive the turn.
    return row.id != "!" && row.id != "\xe2\x89\xa1";
}

} // namespace

TurnSettings turn_settings_read(const state::Settings& settings)
{
    TurnSettings out;
    out.clear_tools = settings.clear_tools.value_or(out.clear_tools);
    out.compact_keep = settings.compact_keep.value_or(uint8_t(out.compact_keep));
    out.bash_timeout = settings.bash_timeout.value_or(uint32_t(out.bash_timeout));
    out.tool_output_bytes = settings.tool_output_bytes.value_or(out.tool_output_bytes);
    out.inject_tokens = settings.inject_tokens.value_or(out.inject_tokens);
    out.fallback = settings.fallback;
    out.compact_at = settings.compact_at;
    out.context_max = settings.context_max;
    out.verify_edits = settings.verify_edits;
    out.adaptive_effort = settings.adaptive_effort;
    return out;
}

turn::TurnSettingsIntake turn_settings_intake(const state::Settings& settings)
{
    const TurnSettings read = turn_settings_read(settings);
    turn::TurnSettingsIntake out{read.compact_at, read.context_max, uint8_t(read.verify_edits),
                                 uint8_t(read.adaptive_effort)};
    out.clear_tools = read.clear_tools;
    out.compact_keep = uint8_t(std::min<uint64_t>(read.compact_keep, UINT8_MAX));
    out.bash_timeout_s = read.bash_timeout;
    out.tool_output_bytes = read.tool_output_bytes;
    // The `inject` tool has a smaller ceiling of its own for an unset key than `/inject`.
    out.inject_tokens = settings.inject_tokens.value_or(0);
    // "ring" walks the rotation as it stands now, "list" the settings' own list.
    out.fallback_chain = turn::fallback_chain_from_settings(settings);
    return out;
}

std::optional<uint32_t> turn_spending_word(const AppState& state)
{
    const std::string_view model = state.current_model;
    const size_t slash = model.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? model : model.substr(slash + 1);
    const std::vector<accounts::UsageRefreshRow>& reported = state.errands->usage.refresh_rows;
    const bool has_figures =
        std::any_of(reported.begin(), reported.end(),
                    [&](const accounts::UsageRefreshRow& row) { return row.account == state.current_account; });
    if (name == "codex" && !has_figures)
        return std::nullopt;
    // The fullest live window that holds the model back; a window past its reset counts nothing.
    const uint64_t now = platform::unix_time_millis() / 1000;
    for (const accounts::UsageSnapshot& row : state.errands->usage.snapshots)
        if (row.account == state.current_account)
            return accounts::usage_model_peak(row, state.current_model, now).utilization;
    return 0;
}

void app_busy_settle(AppState& state)
{
    if (state.turn_running == 0 && !state.side_job_running && !state.pending_permission && !state.inquiry)
        state.busy_since.reset();
}

void app_clear_turn_handles(AppState& state)
{
    const bool was_running = state.turn_running != 0;
    state.turn_running = 0;
    state.phase_since.reset();
    app_busy_settle(state);
    if (was_running) {
        state.stream->retry_pending = false;
        state.stream->stall_until.reset();
    }
    state.stream->pending_tool_calls.clear();
    std::erase_if(state.live.tool_rows, tool_row_of_the_turn);
    state.deferred_notices.clear();
}

TurnJob app_turn_begin(AppState& state, std::string_view prompt, std::vector<std::string> attachments, Instant now)
{
    // 1.
    app_clear_turn_handles(state);
    // The failure of the turn before is not this one's: left set, every later turn would end as
    // failed and the limit mark would never clear.
    state.models->last_turn_failed = false;
    // 2.
    if (!state.settings.rotation.empty())
        app_advance_rotation(state, now, true);
    // 3.
    state.activity_started_at = now;
    state.busy_since = now; // the status row's clock
    state.running_keys->continue_mark = TURN_BEGUN_MARK;
    TurnJob job;
    job.message = std::string(prompt);
    job.attachments = std::move(attachments);
    job.spending = turn_spending_word(state);
    // The per-turn settings go with every turn's request as they stand (turn_settings_intake), so
    // the record carries no list of what changed.
    return job;
}

} // namespace quarnel::app
