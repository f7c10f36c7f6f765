// app/suggester.cpp: the suggester's requests and answers on the UI thread.
#include "app/suggester.h"

#include "agent/sessions/catalog_text.h"
#include "app/app_hooks.h"
#include "app/apply_event.h"
#include "app/session_texts.h"
#include "app/command_menu_state.h"
#include "session/app_event_parts.h"

namespace quarnel::app {

namespace {

constexpr size_t SUGGESTER_EARLIER = 12;

// The setting's model reference with the session's account where it names none.
std::string suggester_model_ref(const AppState& state, std::string_view setting)
{
    std::string ref(setting);
    // A reference that already holds an '@' keeps its own account; with no current account the
    // setting is passed on as it is.
    if (ref.find('@') == std::string::npos && !state.current_account.empty())
        ref += "@" + state.current_account;
    return ref;
}

} // namespace

std::optional<agent::PlanningJob> terminal_title_job(const AppState& state)
{
    if (!state.settings.suggestions || state.settings.suggestions->empty())
        return std::nullopt;
    agent::PlanningJob job;
    job.model_ref = suggester_model_ref(state, *state.settings.suggestions);
    job.title = true;
    const std::vector<std::string>& history = state.input.history;
    // With 15 prompts this starts at index 3 and takes the last 12; with 12 or fewer it starts at
    // 0, which also keeps the unsigned subtraction from wrapping.
    const size_t from = history.size() > SUGGESTER_EARLIER ? history.size() - SUGGESTER_EARLIER : 0;
    job.earlier.assign(history.begin() + ptrdiff_t(from), history.end());
    job.recent = conversation_excerpt(state.output_log);
    job.aim = session_steps_text(state);
    job.last_task = agent_state_summary(state);
    return job;
}

std::optional<agent::PlanningJob> suggester_job_due(AppState& state, Instant now)
{
    InputKeysState& keys = state.input_keys;
    if (!keys.suggester_deadline || now < *keys.suggester_deadline)
        return std::nullopt;
    // Disarmed before the model check, so a passed deadline is handled once even when no suggester
    // is set.
    keys.suggester_deadline.reset();
    // The flag is taken and cleared together, also when no job follows; otherwise a request by
    // hand would turn a later automatic one into an explained one.
    const bool asked_by_hand = std::exchange(keys.suggester_ask_now, false);
    if (!state.settings.suggestions || state.settings.suggestions->empty())
        return std::nullopt;
    agent::PlanningJob job;
    job.model_ref = suggester_model_ref(state, *state.settings.suggestions);
    job.typed = state.input.text;
    const std::vector<std::string>& history = state.input.history;
    const size_t from = history.size() > SUGGESTER_EARLIER ? history.size() - SUGGESTER_EARLIER : 0;
    job.earlier.assign(history.begin() + ptrdiff_t(from), history.end());
    job.recent = conversation_excerpt(state.output_log);
    job.aim = session_steps_text(state);
    job.last_task = agent_state_summary(state);
    job.explain = asked_by_hand;
    job.effort = state.settings.suggestions_effort.value_or(ai::EffortLevel::Off);
    // Raising the serial makes the answers to earlier requests stale: suggestion_result_apply
    // compares against this newest value.
    job.serial = ++keys.suggester_serial;
    keys.suggester_asked = state.input.text;
    // The answer is only a completion, so the text it continues is kept here; suggester_waiting
    // also checks that the input still begins with it.
    keys.suggester_request_prefix = state.input.text;
    keys.suggester_request_at = now;
    return job;
}

bool suggester_waiting(const AppState& state, std::optional<Instant> now)
{
    const InputKeysState& keys = state.input_keys;
    if (!keys.suggester_request_at)
        return false;
    // Without a `now` the age test is skipped and the other conditions decide alone.
    if (now && *now - *keys.suggester_request_at >= SUGGESTER_WAIT_SHOWN)
        return false;
    const std::string_view input = state.input.text;
    if (input.empty() || !input.starts_with(keys.suggester_request_prefix) || state.input.cursor != input.size())
        return false;
    if (command_menu_open(*state.command_menu) || state.theme.reset.empty())
        return false;
    // The tail has to be strictly longer than the input to end the waiting; one equal to the input
    // adds nothing to show.
    const std::string_view tail = keys.grey_tail;
    return !(tail.size() > input.size() && tail.starts_with(input));
}

bool suggestion_result_apply(AppCtx& ctx, const session::RequestAnswer& answer, Instant now)
{
    AppState& state = *ctx.state;
    InputKeysState& keys = state.input_keys;
    // The serial is cut to 32 bits before the comparison, so the answer's request number has to be
    // in that range to match.
    if (answer.request != uint64_t(uint32_t(keys.suggester_serial)))
        return false;
    // Cleared for a failed or empty answer as well, or the waiting would go on until its age
    // limit.
    keys.suggester_request_at.reset();
    if (!answer.failed && !answer.text.empty()) {
        // Joined to the text that was asked, not to the input as it is now: "fix th" with the
        // answer "e test" gives "fix the test" even if more was typed meanwhile.
        keys.suggester_text = keys.suggester_request_prefix + answer.text;
        keys.tail_for_empty = keys.suggester_request_prefix.empty();
    }
    if (const auto& refresh = app_hooks(ctx).grey_tail_refresh)
        refresh(state, now);
    // True even when no text was taken, because the end of the waiting itself changes the screen.
    return true;
}

bool terminal_title_apply(AppCtx& ctx, const session::RequestAnswer& answer)
{
    std::string title = agent::text_title_line(answer.text);
    // An unchanged title counts as no change, so the caller has nothing to redraw for it.
    if (title.empty() || title == ctx.state->session_title)
        return false;
    ctx.state->session_title = std::move(title);
    return true;
}

} // namespace quarnel::app
