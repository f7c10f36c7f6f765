// session/worker/person_shell.cpp: the person's `!` command through the shell runner, the note
// the model reads of it, and the job tools' rows.
#include "session/worker/person_shell.h"

#include <algorithm>

#include "agent/agent_session.h"
#include "ai/secrets.h"
#include "text/white_space.h"
#include "tools/dispatch/tool_catalogue.h"
#include "tools/files/output_caps.h"
#include "tools/shell/result_text.h"
#include "tools/shell/spawner.h"

namespace quarnel::session {

namespace {

// Takes the place of the entire line, so the text around the secret does not reach the model
// either.
constexpr std::string_view SECRET_LINE = "[a line holding secret material is not shown to the model]";
constexpr std::string_view CAP_HINT = "the person saw the whole output";

// Shared by all sessions in the process. The atomic increment gives each run its own suffix, even
// when two contexts carry the same label.
std::atomic<uint64_t> RUN_COUNTER{1};

// Appends a part, with a line feed between it and text that does not end with one.
void part_append(std::string& out, std::string_view part)
{
    // Returns before the separator is added, so stdout `a` followed by empty stderr stays `a` and
    // gains no line feed.
    if (part.empty())
        return;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    out += part;
}

// The order of the tests decides what is told when several outcomes hold: a stop outranks a
// timeout, and both outrank the exit code. A stop that left three detached processes reads "taken
// off by Ctrl+C and 3 detached processes".
std::string status_line(const tools::CommandOutcome& run, const PersonShellContext& context)
{
    if (run.moved_to_background)
        return {};
    if (run.interrupted) {
        std::string text(PERSON_SHELL_STOPPED);
        if (run.detached_count == 1)
            text += " and 1 detached process";
        else if (run.detached_count > 1)
            text += " and " + std::to_string(run.detached_count) + " detached processes";
        return text;
    }
    if (run.timed_out)
        return "timeout " + std::to_string(context.time_limit_secs) +
               " s (bash_timeout in settings.toml): the command was killed";
    // Exit code 0 gives empty text, which the note words as success; 2 gives "exit code 2".
    if (run.exit_code)
        return *run.exit_code == 0 ? std::string() : "exit code " + std::to_string(*run.exit_code);
    return "killed by a signal";
}

} // namespace

// Reads the flag without lowering it, so a raised flag still counts at the next poll. A context
// with a null flag can never ask for a stop.
bool shell_stop_requested(const PersonShellContext& context) { return context.stop && context.stop->load(); }

bool shell_background_requested(const PersonShellContext& context)
{
    return context.background && context.background->load();
}

// Secret lines are replaced before the cap is applied. In the other order the cut could split a
// secret and leave a part that the test no longer recognises.
std::string person_shell_model_output(std::string_view output, uint64_t budget)
{
    std::string kept;
    kept.reserve(output.size());
    size_t begin = 0;
    while (begin < output.size()) {
        // The line feed is kept out of the tested line and put back only where there was one, so
        // `a` stays `a` and a text's line structure is unchanged.
        size_t end = output.find('\n', begin);
        const bool last = end == std::string_view::npos;
        if (last)
            end = output.size();
        const std::string_view line = output.substr(begin, end - begin);
        kept += ai::text_has_secret_material(line) ? SECRET_LINE : line;
        if (!last)
            kept += '\n';
        // After a last line without a line feed this is one past the size, which also ends the
        // loop.
        begin = end + 1;
    }
    // The size compared is that of the filtered text, which the markers may have made longer or
    // shorter than the output.
    if (budget == 0 || kept.size() <= budget)
        return kept;
    return tools::tool_output_cap(kept, budget, CAP_HINT);
}

// For `ls` that printed `a` and succeeded, the lines after the head are `$ ls`, `a`, `(it
// succeeded)` and the closing tag. Each part ends its own line, so the status never runs on from
// the output.
std::string person_shell_note(std::string_view command, std::string_view output, std::string_view status)
{
    std::string note(PERSON_SHELL_NOTE_HEAD);
    note += "$ ";
    note += text::trim_unicode_white_space(command);
    note += '\n';
    if (!output.empty()) {
        note += output;
        if (output.back() != '\n')
            note += '\n';
    }
    if (!status.empty())
        note += "(" + std::string(status) + ")\n";
    else
        note += "(it succeeded)\n";
    note += "</note>";
    return note;
}

// Blocks until the runner returns, then queues the note in every case, a command that could not
// start included. The command's own text passes through the secret filter as well, with budget 0
// so that it is not cut. Both polls hold `context` by reference, so it must live as long as they
// can be called.
PersonShellResult person_shell_command_run(agent::AgentState& agent, const PersonShellContext& context,
                                           std::string_view command)
{
    // 1-2. The job's owner name and the run's label.
    const std::string qualified = tools::qualify_name_with_process_tag(context.label);
    std::optional<tools::HandoffConfig> handoff;
    if (context.jobs) {
        {
            // The table is shared, so the name is written under its lock, and before the run
            // starts, so that a handoff finds it in place.
            const std::lock_guard hold(context.jobs->lock);
            context.jobs->scope_name = qualified;
        }
        tools::HandoffConfig config;
        config.table = context.jobs;
        config.mode = tools::HandoffMode::OnRequest;
        config.command = std::string(command);
        // Looks the flag up at each poll instead of copying it, so a request made while the
        // command runs is seen.
        config.poll = [&context]() { return shell_background_requested(context); };
        handoff = std::move(config);
    }
    const std::string run_label = qualified + "/" + std::to_string(RUN_COUNTER.fetch_add(1));

    // 3. The run, in its own process group; a stop ends the whole group.
    tools::RunLimits limits;
    // Either part alone makes a limit: 0 seconds with 500000000 nanoseconds is half a second. With
    // both 0 the limits keep their defaults.
    if (context.time_limit_secs != 0 || context.time_limit_nanos != 0) {
        limits.time_limit_secs = context.time_limit_secs;
        limits.time_limit_nanos = context.time_limit_nanos;
    }
    const Result<tools::CommandOutcome> ran =
        tools::shell_run_command(std::string(command), context.working_dir.string(), limits,
                                 [&context]() { return shell_stop_requested(context); }, std::move(handoff), run_label);

    PersonShellResult result;
    if (!ran) {
        // 4. Not started.
        result.status = "could not run the command: " + ran.error().message();
    } else {
        // 5-6. The output and the status.
        const tools::CommandOutcome& run = *ran;
        // The stdout text goes in whole before the stderr text, and the helper starts the second
        // on a new line.
        part_append(result.output, run.stdout_text);
        part_append(result.output, run.stderr_text);
        // Job 3 in process group 4120 is named `3 (process group 4120)`. The text joins the
        // output, so both the person and the model get the job's id.
        if (run.job) {
            const std::string id = std::to_string(run.job->first);
            const std::string group = std::to_string(run.job->second);
            const std::string job = id + " (process group " + group + ")";
            if (run.moved_to_background)
                part_append(result.output, std::string(tools::PERSON_COMMAND_SENT_AWAY) + job + " \xC2\xB7 /jobs");
            else
                part_append(result.output, std::string(tools::PERSON_COMMAND_LEFT_RUNNING) + job + "; job_output " + id +
                                               " reads what it prints, job_stop " + id +
                                               " stops it, and you will be told when it ends");
        }
        result.status = status_line(run, context);
    }

    // 8. The note for the model's next request; what the model reads is capped and withholds
    // secret material, the person's screen keeps the whole output.
    agent.pending_inserts.push_back(person_shell_note(person_shell_model_output(command, 0),
                                                      person_shell_model_output(result.output, context.output_budget),
                                                      result.status));
    return result;
}

void job_tool_definitions(agent::AgentState& agent, tools::ToolContext& context, std::shared_ptr<tools::JobTable> table,
                          bool enabled)
{
    if (!enabled || !table)
        return;
    context.jobs = std::move(table);
    std::vector<ai::OfferedToolRow>& offered = agent::agent_turn_scratch(agent).assembly.tools.offered_tools;
    for (const std::string_view name : {"job_start", "job_output", "job_stop"}) {
        // A tool already offered is skipped, so calling this again adds no second row.
        const bool present =
            std::ranges::any_of(offered, [&](const ai::OfferedToolRow& row) { return row.name == name; });
        if (present)
            continue;
        // A name the catalogue does not hold is passed over without an error, and the other tools
        // are still offered.
        if (const tools::CatalogueRow* row = tools::tool_catalogue_row(name))
            offered.push_back({std::string(row->name), std::string(row->description), std::string(row->schema)});
    }
}

} // namespace quarnel::session
