// session/oneshot/rsi_run_session.cpp: the ratchet's loop over one-shot turns.
#include "session/oneshot/rsi_run_session.h"

#include "agent/ratchet/rsi_lifecycle.h"
#include "agent/ratchet/rsi_step_prompt.h"
#include "agent/ratchet/rsi_views.h"
#include "platform/wall_clock.h"
#include "session/current_dir.h"
#include "session/interrupt.h"
#include "session/oneshot/oneshot_printer.h"
#include "session/oneshot/oneshot_run.h"
#include "session/oneshot/turn_report.h"
#include "state/fs/dirs.h"
#include "state/git/git_restore.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tools/shell/spawner.h"
#include "turn/ratchet/rsi_iteration.h"
#include "turn/ratchet/rsi_start.h"

#include <filesystem>

namespace quarnel::session {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view CANCELLED_REASON = "cancelled by user";

// A turn's output kept for the driver: nothing is shown while the model works.
class CaptureSink final : public OutputSink {
public:
    // Appending keeps the pieces of a turn in the order they were written, however the printer
    // splits them.
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

// The last line the turn wrote on its error stream, without the program's prefix.
std::string failure_line(const std::string& errors, uint8_t code)
{
    std::string_view rest = errors;
    std::string_view last;
    // Blank lines are passed over, so "first\nerror: second\n\n" leaves "error: second" in `last`.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = text::trim_unicode_white_space(rest.substr(0, end));
        if (!line.empty())
            last = line;
        // The missing newline needs its own case: `npos + 1` wraps to 0, and `substr(0)` would
        // give the same rest again without end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Each prefix is taken off at most once and in this order: "quarnel: error: no key" becomes
    // "no key", but "error: quarnel: no key" becomes "quarnel: no key".
    for (const std::string_view prefix : {std::string_view("quarnel: "), std::string_view("error: ")})
        if (last.starts_with(prefix))
            last.remove_prefix(prefix.size());
    // A turn that wrote nothing but white space on its error stream still gets a reason, built
    // from its exit code.
    if (last.empty())
        return state::translate_filled("the turn failed (exit {})", {std::to_string(code)});
    return std::string(last);
}

// Either source is enough: the shared flag, which may be null, or a counted Ctrl+C press.
bool interrupted(const CancelFlag& cancel) { return (cancel && cancel->load()) || CTRL_PRESS_COUNT.load() != 0; }

Result<void> write_text(std::FILE* out, const std::string& text)
{
    // Flushing at once shows a step's line while the next turn works, and brings out a write error
    // that buffering would otherwise hide until later.
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
        return std::unexpected(Error::invalid(std::string(state::translate_ui_text("standard output cannot be written"))));
    return {};
}

// The state is recorded before the driver returns; a ledger write that fails is not the run's
// failure.
void record_state(agent::RsiRun& run, const fs::path& project, const fs::path& data, agent::RsiRunState state,
                  std::string_view reason)
{
    (void)agent::rsi_run_set_state(run, project, data, state, reason, platform::unix_time_millis());
}

// Puts the project back to the snapshot of the best step so far. The result is dropped, so a
// failed restore does not keep the callers from recording the run's state.
void restore_best(const agent::RsiRun& run, const fs::path& project)
{
    (void)state::git_snapshot_restore(project, run.best_snapshot);
}

struct TurnOutcome {
    uint8_t code = ONESHOT_OK;
    std::string answer;
    std::string errors;
};

// One iteration's turn: the step prompt as a one-shot prompt, continuing the run's session after
// its first turn.
TurnOutcome run_turn(const RsiRunRequest& request, const state::EnvSource& env, const fs::path& project,
                     std::string prompt, const std::optional<std::string>& session_id)
{
    Invocation invocation;
    invocation.kind = InvocationKind::Print;
    invocation.prompt = std::move(prompt);
    invocation.model = request.model;
    invocation.provider = request.provider;
    invocation.url = request.url;
    invocation.replay = request.replay;
    invocation.permission = request.permission;
    // Empty for the first turn; later turns carry the id that `rsi_run_session` took after it.
    invocation.resume = session_id;
    CaptureSink answer;
    CaptureSink errors;
    // Answer and errors go to separate sinks, because the answer becomes the hypothesis and the
    // errors become the reason for a stop.
    OneshotPrinter printer = oneshot_printer_make(answer, false, false, &errors);
    TurnOutcome outcome;
    outcome.code = oneshot_run(invocation, env, printer, project, nullptr);
    outcome.answer = std::move(answer.text);
    outcome.errors = std::move(errors.text);
    return outcome;
}

// The hypothesis is the model's own text: nothing in it may steer the terminal.
std::string step_line(const agent::RsiStep& step)
{
    std::string hypothesis;
    text::push_sanitized_text(step.hypothesis, hypothesis);
    // A step without a metric shows "-" in its place, while the best metric is printed in either
    // case.
    return state::translate_filled("  #{} {} · metric {} · best {} · {}\n",
                                   {std::to_string(step.iter), agent::rsi_verdict_label(step.verdict),
                                    step.metric ? agent::format_metric_value(*step.metric) : std::string("-"),
                                    agent::format_metric_value(step.best_metric), hypothesis});
}

} // namespace

// Starts the run, then alternates a model turn with a judged step until the state leaves Running.
// Leaving the loop normally or by a pause leads to the final report; a failed turn or step returns
// its error before it.
Result<bool> rsi_run_session(const RsiRunRequest& request, const state::EnvSource& env, std::FILE* out)
{
    const std::optional<fs::path> data = state::data_dir_from_env(env);
    if (!data)
        return std::unexpected(Error::invalid(std::string(state::translate_ui_text("cannot locate session data directory"))));
    const fs::path project = current_dir_or_dot();
    const CancelFlag cancel = interrupt_state();

    agent::RsiRun run = QUARNEL_TRY(turn::rsi_run_start(project, *data, request.spec, cancel));
    // Held while this process drives the run: a session starting meanwhile leaves it running.
    const Result<std::optional<state::FileLock>> driving = agent::rsi_driver_lock_try(*data, project, run.id);
    // With `json` the opening and step lines are left out, so standard output holds the final JSON
    // object alone.
    if (!request.json)
        QUARNEL_TRY(write_text(out, state::translate_filled(
                                        "RSI run {} · baseline {} ({}) · {}\n",
                                        {run.id, agent::format_metric_value(run.baseline_metric),
                                         agent::metric_direction_word(run.options.direction), run.options.task})));

    std::optional<std::string> session_id;
    // `run` is changed in place: `rsi_iteration_step` is handed it at each pass, and
    // `record_state` marks a pause before the loop is left.
    while (run.state == agent::RsiRunState::Running) {
        // No restore is needed at this point: no turn has touched the project since the start or
        // the last judged step.
        if (interrupted(cancel)) {
            record_state(run, project, *data, agent::RsiRunState::Paused, CANCELLED_REASON);
            break;
        }
        const TurnOutcome turn = run_turn(request, env, project, agent::rsi_step_prompt(run), session_id);
        // Taken once, after the first turn, and then kept, so the second and later turns all
        // resume the same session.
        if (!session_id)
            session_id = tools::session_id_for_children();
        // This check must stand before the exit code's: a turn cut short by Ctrl+C may also end
        // with a failure code, and it has to be recorded as Paused, not Stopped. The turn may have
        // left half-made edits that no step has judged, so the best snapshot is put back first.
        if (interrupted(cancel)) {
            restore_best(run, project);
            record_state(run, project, *data, agent::RsiRunState::Paused, CANCELLED_REASON);
            break;
        }
        if (turn.code != ONESHOT_OK) {
            // The turn's errors were captured and not shown, so their last line is the one
            // explanation the person gets; it serves as both the ledger's reason and the returned
            // error.
            const std::string reason = failure_line(turn.errors, turn.code);
            restore_best(run, project);
            record_state(run, project, *data, agent::RsiRunState::Stopped, reason);
            return std::unexpected(Error::invalid(reason));
        }
        // The turn's price is not reported back by the one-shot run: steps cost 0 cents here.
        Result<agent::RsiStep> step = turn::rsi_iteration_step(
            run, project, *data, agent::rsi_hypothesis_from_answer(turn.answer), 0, cancel);
        if (!step) {
            // No driver is left to carry a run still marked running.
            restore_best(run, project);
            record_state(run, project, *data, agent::RsiRunState::Stopped, step.error().message());
            return std::unexpected(step.error());
        }
        // The line is written after the step has been judged, so its best metric already takes
        // this iteration into account.
        if (!request.json)
            QUARNEL_TRY(write_text(out, step_line(*step)));
    }

    // A paused run is reported here too, with its state and reason, before the return value tells
    // the caller of the interrupt.
    if (request.json)
        QUARNEL_TRY(write_text(out, agent::rsi_run_to_json(run) + "\n"));
    else
        QUARNEL_TRY(write_text(out, state::translate_filled("RSI run {} [{}]: baseline {} -> best {} ({})\n",
                                                            {run.id, agent::rsi_state_word(run.state),
                                                             agent::format_metric_value(run.baseline_metric),
                                                             agent::format_metric_value(run.best_metric),
                                                             run.state_reason})));
    return CTRL_PRESS_COUNT.load() != 0;
}

} // namespace quarnel::session
