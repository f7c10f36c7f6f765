/*
 * Runs a shell command for a tool call and builds the text that answers it, with notes about jobs
 * and better suited tools. `command_tool_run` settles the time limit and log name, then starts the
 * shell with a cancel check and, if there is a job table, a way to move the command to the
 * background. The poll made for that move leaves its findings in two shared objects, which are
 * read after the run to word the note. The hint functions judge the command line by its words
 * alone, apart from its result, except for the silent exit code 1.
 */
#include "tools/fronts/command_front.h"

#include "ai/http/deadline.h"
#include "tools/fronts/job_output.h"
#include "tools/fronts/job_tools.h"
#include "tools/fronts/ssh_limits.h"
#include "tools/shell/spawner.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_split.h"
#include "agent/tool_call_args.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <atomic>

namespace quarnel::tools {

namespace {

std::atomic<uint64_t> cmd_g_command_counter{0};

// The numbers are priorities: `cmd_hint_tool` keeps the highest. For a line split into `cat a` and
// `grep b` it sees 2, then 3, and suggests `grep`.
enum class cmd_HintTool : uint8_t { None = 0, Find = 1, Read = 2, Grep = 3 };

std::string_view cmd_hint_name(cmd_HintTool tool)
{
    switch (tool) {
    case cmd_HintTool::Find:
        return "find";
    case cmd_HintTool::Read:
        return "read";
    case cmd_HintTool::Grep:
        return "grep";
    case cmd_HintTool::None:
        break;
    }
    return "";
}

// Returns a view into `command`, so the caller's text must outlive it. Quotes are not interpreted,
// and blank input gives an empty word.
std::string_view cmd_first_word(std::string_view command)
{
    command = text::trim_ascii_white_space(command);
    size_t end = 0;
    while (end < command.size() && command[end] != ' ' && command[end] != '\t' && command[end] != '\n')
        ++end;
    return command.substr(0, end);
}

// The match is exact, so `/bin/cat` suggests nothing.
cmd_HintTool cmd_word_suggests(std::string_view word)
{
    if (word == "rg" || word == "grep")
        return cmd_HintTool::Grep;
    if (word == "nl" || word == "cat" || word == "sed" || word == "head" || word == "tail")
        return cmd_HintTool::Read;
    if (word == "find")
        return cmd_HintTool::Find;
    return cmd_HintTool::None;
}

// An output redirection outside quotes: a ">" that does not follow a "2".
bool cmd_redirects_output(std::string_view command)
{
    bool single = false;
    bool double_quoted = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // Inside single quotes a backslash is an ordinary character, so this test has to come
        // before the one for escapes.
        if (single) {
            single = c != '\'';
            continue;
        }
        // The escaped character is skipped both outside quotes and inside double ones; otherwise
        // `\"` would open or close a quoted part and shift the rest of the scan.
        if (c == '\\') {
            ++i;
            continue;
        }
        if (double_quoted) {
            double_quoted = c != '"';
            continue;
        }
        // `ls > out` counts as a redirection; `ls 2>&1` does not, and neither does `echo "a > b"`.
        if (c == '\'')
            single = true;
        else if (c == '"')
            double_quoted = true;
        else if (c == '>' && (i == 0 || command[i - 1] != '2'))
            return true;
    }
    return false;
}

bool cmd_second_scan_word_allowed(std::string_view command)
{
    static constexpr std::array<std::string_view, 16> PLAIN = {":",    "cd",   "wc",   "nl",   "rg",   "cat",
                                                               "cut",  "set",  "grep", "echo", "true", "head",
                                                               "tail", "sort", "uniq"};
    const std::vector<std::string_view> words = command_plain_words(command);
    if (words.empty())
        return false;
    // The array has one slot more than it has names, and that slot is an empty view. The `empty()`
    // test keeps it from matching an empty first word.
    for (const std::string_view word : PLAIN)
        if (!word.empty() && words[0] == word)
            return true;
    if (words[0] != "sed")
        return false;
    // `sed` passes only with a separate `-n` and no word beginning with `-i`: `sed -n 1,5p f` is
    // accepted, while `sed s/a/b/ f` is not, for want of `-n`.
    bool has_n = false;
    for (const std::string_view word : words) {
        if (word.starts_with("-i"))
            return false;
        has_n = has_n || word == "-n";
    }
    return has_n;
}

// Makes two passes. The first needs every part to be a lookup and may suggest any of the three
// tools. The second is reached when the first gives nothing; it accepts lines built from a fixed
// list of words and can suggest only `grep`.
cmd_HintTool cmd_hint_tool(std::string_view command, const std::filesystem::path& working_dir)
{
    const std::optional<std::vector<std::string>> split = agent::shell_split_command_line(command);
    if (split) {
        const bool all_plain = agent::command_is_lookup(working_dir, *split);
        if (all_plain) {
            cmd_HintTool best = cmd_HintTool::None;
            for (const std::string& simple : *split) {
                const cmd_HintTool suggested = cmd_word_suggests(cmd_first_word(simple));
                if (suggested > best)
                    best = suggested;
            }
            if (best != cmd_HintTool::None)
                return best;
        }
    }
    // The test of `split` also guards the loop below, which dereferences it.
    if (cmd_redirects_output(command) || !split)
        return cmd_HintTool::None;
    bool searches = false;
    for (const std::string& simple : *split) {
        if (!cmd_second_scan_word_allowed(simple))
            return cmd_HintTool::None;
        const std::string_view word = cmd_first_word(simple);
        searches = searches || word == "rg" || word == "grep";
    }
    // A line can pass the word list without searching at all, such as `echo a`; it gets no hint.
    return searches ? cmd_HintTool::Grep : cmd_HintTool::None;
}

} // namespace

// `fetch_add` returns the value before the addition, so the first command gets 1. The counter is
// shared by the whole process, so two commands running at once cannot draw the same number.
uint64_t command_counter_next() { return cmd_g_command_counter.fetch_add(1) + 1; }

std::string command_log_name(ToolContext& context)
{
    // The job table is given the same scope that starts the log name, so both must come from this
    // one value. Scope `s` and counter value 3 give `s/3`.
    const std::string scope = qualify_name_with_process_tag(context.job_scope);
    if (context.jobs)
        job_table_set_scope(*context.jobs, scope);
    return scope + "/" + std::to_string(command_counter_next());
}

std::optional<std::string> command_tool_hint(std::string_view command, const std::filesystem::path& working_dir,
                                             bool exited_1_silently)
{
    const cmd_HintTool tool = cmd_hint_tool(command, working_dir);
    if (tool == cmd_HintTool::None)
        return std::nullopt;
    // `grep` and `rg` exit with 1 when nothing matches, which looks like a failure if there is no
    // output; this wording explains the code as well as naming the tool.
    if (tool == cmd_HintTool::Grep && exited_1_silently)
        return std::string("(grep/rg exit code 1 means 0 matches; use the `grep` tool for local searches — no shell "
                           "quoting, no exit-1 error)");
    return "(the `" + std::string(cmd_hint_name(tool)) + "` tool does this without a shell: no quoting, no `cd`)";
}

std::string truncate_with_suffix(std::string_view text, uint64_t budget, std::string_view suffix)
{
    // The suffix is added even when the text fits, so its length counts in this test too.
    if (text.size() + suffix.size() <= budget)
        return std::string(text) + std::string(suffix);
    // With budget 10 and a suffix of 3 bytes, at most 7 bytes of text remain, fewer if the seventh
    // falls inside a UTF-8 character. A suffix longer than the budget is still returned whole, so
    // the result can exceed the budget. A budget of 0 leaves only the suffix here; it does not
    // mean "no cap".
    const size_t keep = text::utf8_floor_boundary(text, budget > suffix.size() ? budget - suffix.size() : 0);
    return std::string(text.substr(0, keep)) + std::string(suffix);
}

// The callbacks capture nothing, so the returned object does not depend on the context or on any
// local of the caller.
ResultTextServices result_text_services()
{
    ResultTextServices services;
    services.squeeze_build_noise = [](std::string_view text) { return condense_repetitive_lines(text); };
    services.truncate_tool_output = [](std::string_view text, uint64_t budget, std::string_view tool) {
        return output_cap_head_tail(text, budget, tool, 3);
    };
    services.truncate_with_suffix = [](std::string_view text, uint64_t budget, std::string_view suffix) {
        return truncate_with_suffix(text, budget, suffix);
    };
    services.command_first_word = [](std::string_view command) { return command_first_word(command); };
    services.job_state_suffix = [](const JobSnapshot& snapshot, JobClock::time_point now) {
        std::string text;
        job_state_text(snapshot, now, text);
        return text;
    };
    return services;
}

CommandPollContext command_poll_context(ToolContext& context)
{
    CommandPollContext poll_context;
    poll_context.background_requested = context.background_requested;
    poll_context.messages_waiting = context.person_message_waiting;
    if (context.peer_letters) {
        // The lambda holds its own shared pointer, so the inbox stays alive as long as the poll
        // can run. Its list is read only under its lock. Without an inbox the callback stays
        // unset.
        std::shared_ptr<agent::SideInbox> letters = context.peer_letters;
        poll_context.letters_waiting = [letters]() {
            const std::lock_guard guard(letters->lock);
            return !letters->items.empty();
        };
    }
    // Only the turn's stop kills the command: words sent now send it to the background instead.
    CancelFlag cancel = tool_context_turn_stop(context);
    poll_context.turn_cancelled = [cancel] { return ai::http::flag_is_set(cancel); };
    return poll_context;
}

std::optional<HandoffConfig> command_handoff_config(ToolContext& context, std::string command,
                                                    std::shared_ptr<HandoffPollState> poll,
                                                    std::shared_ptr<std::atomic<bool>> moved)
{
    // Without a job table there is nothing to hand the command to, so no move to the background is
    // offered.
    if (!context.jobs)
        return std::nullopt;
    HandoffConfig config;
    config.table = context.jobs;
    config.mode = HandoffMode::OnRequestOrLimit;
    config.command = std::move(command);
    // The poll context is built once, when the lambda is made, and not at each poll. `moved` is
    // only ever set to true here; after the run it tells a move that was asked for from one made
    // by the time limit.
    config.poll = [poll, poll_context = command_poll_context(context), moved]() {
        const bool move = handoff_poll(*poll, poll_context);
        if (move)
            moved->store(true);
        return move;
    };
    return config;
}

ToolOutcome command_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> command_arg = json::tool_arg_string(args, "command");
    if (!command_arg)
        return tool_missing_argument("command");
    if (is_cleared_placeholder(*command_arg))
        return tool_error("command is a cleared `<omitted:...B>` placeholder from earlier context — write the full "
                          "command instead of the placeholder");
    const std::string command(*command_arg);
    const state::LangEnglishOnlyScope english;
    // A default of 0 ms means that there is no default limit, not one that ends at once.
    const std::optional<CallLimit> default_limit =
        context.command_default_ms ? std::optional<CallLimit>(CallLimit{context.command_default_ms}) : std::nullopt;
    const RunLimit limit = ssh_run_timeout(default_limit, context.command_ceiling_ms, args);
    const std::string log_name = command_log_name(context);

    RunLimits limits;
    if (limit.limit) {
        // 90500 ms become 90 seconds and 500000000 nanoseconds. The remainder is below 1000, so
        // the product stays below one second and fits 32 bits.
        limits.time_limit_secs = limit.limit->ms / 1000;
        limits.time_limit_nanos = static_cast<uint32_t>(limit.limit->ms % 1000) * 1'000'000;
    }
    // The runner's capture keeps head and tail windows of half its cap each; a budget of 0 is
    // no cap there too.
    limits.capture_cap = context.output_budget;
    const CommandPollContext poll_context = command_poll_context(context);
    // Both objects are shared because the handoff configuration is moved into the runner, while
    // this function still reads them after the run.
    auto poll_state = std::make_shared<HandoffPollState>();
    auto poll_moved = std::make_shared<std::atomic<bool>>(false);
    std::optional<HandoffConfig> handoff = command_handoff_config(context, command, poll_state, poll_moved);
    const auto started = std::chrono::steady_clock::now();
    Result<CommandOutcome> ran =
        shell_run_command(command, context.working_dir.string(), limits,
                          [poll_context]() { return turn_cancelled_check(poll_context); }, std::move(handoff), log_name);
    if (!ran)
        return tool_error("could not run the command: " + ran.error().message());
    const CommandOutcome& run = *ran;

    std::string text;
    merge_command_streams(run.stdout_text, run.stderr_text, text);

    std::string notes;
    const auto add_note = [&notes](std::string_view note) {
        if (!notes.empty())
            notes += '\n';
        notes += note;
    };
    if (run.job) {
        const std::string id = std::to_string(run.job->first);
        const std::string group = std::to_string(run.job->second);
        if (run.moved_to_background) {
            // The command moved although no poll asked for it, so the time limit must have been
            // the cause.
            const bool by_limit = !poll_moved->load();
            add_note(background_handoff_text(*poll_state, limit_kind_of(limit.source), run.job->first, run.job->second,
                                             by_limit, limits.time_limit_secs, limits.time_limit_nanos));
        } else {
            add_note("a process it left running is job " + id + " (process group " + group + "); job_output " + id +
                     " reads what it prints, job_stop " + id + " stops it, and you will be told when it ends");
        }
    }
    // Both streams have to be empty; exit code 1 with an error message is a real failure and must
    // not be explained as "0 matches".
    const bool silent_exit_1 = run.exit_code == 1 && run.stdout_text.empty() && run.stderr_text.empty();
    if (std::optional<std::string> hint = command_tool_hint(command, context.working_dir, silent_exit_1))
        add_note(*hint);
    // A line whose first program is ssh or scp: the ssh tools keep the connection, and the tool
    // growth offers them after this call.
    if (std::optional<std::string> tool = agent::ssh_tool_hint_for_command(command))
        add_note("(the `" + *tool + "` tool does this over a kept connection, no handshake a call: it is offered "
                     "from now on)");

    const ToolResultText result =
        compose_command_result(run, text, notes, limits.time_limit_secs, limits.time_limit_nanos,
                               limit.source == LimitSource::Ceiling, context.output_budget, result_text_services());
    ToolOutcome outcome = result.is_error ? tool_error(result.text) : tool_text(result.text);
    const uint64_t wall_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    // The sleep time read from the command is capped by the time that really passed: 30000 ms in a
    // command that ended after 2000 ms counts as 2000.
    outcome.slept_ms = std::min(command_sleep_ms(command), wall_ms);
    return outcome;
}

} // namespace quarnel::tools
