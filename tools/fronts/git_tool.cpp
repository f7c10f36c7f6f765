/*
 * Answers the git, gh, inject and outline tool calls: reads the call's fields, gets text from a
 * program or a service, and fits it to the context's output budget. A git call passes a check of
 * where it leads, becomes a GitRequest, then an argument list, and is run by git_run and worded by
 * git_shape. git_run starts git first to list the repository's own settings and then again for the
 * command, with the overrides for them in front. A summary runs three such commands under one
 * shared clock. Inject and outline ask a process-wide service object, which answers "not
 * available" until another is installed.
 */
#include "tools/fronts/git_tool.h"

#include "agent/permissions/call_target.h"
#include "agent/permissions/git_programs.h"
#include "ai/http/deadline.h"
#include "text/packed_rows.h"
#include "tools/files/output_caps.h"
#include "tools/fsutil/judged_open.h"
#include "tools/gh/gh_digest.h"
#include "tools/fronts/job_output.h"
#include "tools/fronts/ssh_limits.h"
#include "tools/shell/program_run.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/installed.h"
#include "platform/spawn_signals.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

// The plain log shows 20 commits when no limit is given and holds a given one between 1 and 200.
constexpr uint64_t GIT_LOG_DEFAULT = 20;
constexpr uint64_t GIT_LOG_MAX = 200;
// The summary's log section has its own, smaller pair, since it shares the output with status and
// the diff.
constexpr uint64_t GIT_SUMMARY_LOG_DEFAULT = 5;
constexpr uint64_t GIT_SUMMARY_LOG_MAX = 30;
// The floor in bytes for one summary section: with a budget of 900 a third would be 300, so each
// section may use 512 instead.
constexpr uint64_t GIT_SUMMARY_SECTION_LEAST = 512;

// Built on first use and filled with a base HostToolServices, so a caller that comes before any
// install still gets an object to ask.
platform::Installed<std::shared_ptr<HostToolServices>>& git_host_services_slot()
{
    static platform::Installed<std::shared_ptr<HostToolServices>> slot{std::make_shared<HostToolServices>()};
    return slot;
}

// A missing field and a blank one both give nullopt, so a `cwd` of two spaces leaves the working
// directory in force.
std::optional<std::string> git_trimmed_text(const json::ToolArgs& args, std::string_view key)
{
    const std::optional<std::string_view> value = json::tool_arg_string(args, key);
    if (!value)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// A relative name is joined to the context's directory, not the process's: "sub" under /w gives
// /w/sub. Dots and links are left as they are, and nothing is looked up on disk.
fs::path git_resolve_dir(const fs::path& working_dir, std::string_view given)
{
    const fs::path path{std::string(given)};
    return path.is_absolute() ? path : working_dir / path;
}

// The options that keep a repository's configuration from starting programs, shared with the
// permission check of what a call would print; below, the filters and transports it names.
void git_push_safety_options(std::vector<std::string>& args)
{
    // Callers add these before the subcommand word, the place where git reads its global options.
    const std::vector<std::string> options = agent::git_read_options();
    args.insert(args.end(), options.begin(), options.end());
}

// External diff programs and text conversion filters of the repository's attributes stay off.
void git_push_diff_safety(std::vector<std::string>& args)
{
    // These belong to diff, log and show themselves, so they must follow the subcommand word,
    // unlike the options above.
    const std::vector<std::string> options = agent::git_read_diff_options();
    args.insert(args.end(), options.begin(), options.end());
}

// Runs git once with the safety options; the filters are not looked up here.
Result<ProgramOutput> git_run_plain(const fs::path& dir, std::vector<std::string> args, uint64_t byte_cap,
                                    uint64_t time_limit_ms, const CancelFlag& cancel)
{
    // Looked up first so that a missing git gets its own message instead of a failed start.
    const std::optional<std::string> program = platform::spawn_program_path("git");
    if (!program)
        return std::unexpected(Error::invalid("git: git was not found on PATH"));
    platform::SpawnRequest request;
    request.program = *program;
    request.args = std::move(args);
    request.env = agent::git_read_environment();
    request.working_dir = dir.string();
    auto ran = program_run_merged(request, byte_cap, time_limit_ms, [cancel] { return ai::http::flag_is_set(cancel); });
    if (!ran)
        return std::unexpected(Error::invalid("git: " + ran.error().error.message()));
    // The text can come back longer than the cap, so it is cut here to the exact byte count and
    // marked, which later earns the clip note in git_shape. A cap of 0 means none and must skip
    // this, or all output would be dropped.
    if (byte_cap != 0 && ran->text.size() > byte_cap) {
        ran->text.resize(byte_cap);
        ran->clipped = true;
    }
    return std::move(*ran);
}

// The overrides of every filter and transport the repository's configuration names, so that
// status and diff compare contents without running them and a fetch starts no program; an error
// when the listing cannot be read whole.
Result<std::vector<std::string>> git_filter_overrides(const fs::path& dir, uint64_t time_limit_ms,
                                                      const CancelFlag& cancel)
{
    std::vector<std::string> args;
    git_push_safety_options(args);
    const std::vector<std::string> listing = agent::git_overrides_listing_command();
    args.insert(args.end(), listing.begin(), listing.end());
    // Uses git_run_plain because git_run itself calls this function and would never come to an
    // end.
    Result<ProgramOutput> listed = git_run_plain(dir, args, agent::GIT_OVERRIDES_LISTING_MAX, time_limit_ms, cancel);
    if (!listed)
        return std::unexpected(listed.error());
    // A partial listing is refused rather than used: a filter on a line that was cut off would get
    // no override and could run. Exit status 1 is let through here and handled next.
    if (listed->cancelled || listed->timed_out || listed->clipped || (listed->exit_status != 0 && listed->exit_status != 1))
        return std::unexpected(Error::invalid("git: the repository's filter and transport settings could not be read whole"));
    // Status 1 is taken as nothing found, so there is nothing to override and the command can go
    // ahead.
    if (listed->exit_status == 1)
        return std::vector<std::string>();
    Result<std::vector<std::string>> overrides = agent::git_overrides_from_listing(listed->text);
    if (!overrides)
        return std::unexpected(Error::invalid("git: " + overrides.error().message()));
    return overrides;
}

// Whole seconds are shown as such: 30000 gives "30 s", while 1500 gives "1500 ms".
std::string git_limit_text(uint64_t ms)
{
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Turns a finished run into the answer. A cancel drops the output, a timeout takes precedence over
// the clip note and the exit status, and otherwise both of those can be added. A timeout or a
// nonzero status makes the answer an error but keeps what git printed.
ToolOutcome git_shape(ProgramOutput output, uint64_t limit_ms, uint64_t budget)
{
    if (output.cancelled)
        return tool_error("git: cancelled");
    // The notes are gathered apart from git's output so that the point where they begin is known
    // when the text is fitted to the budget.
    std::string tail;
    bool is_error = false;
    if (output.timed_out) {
        if (!output.text.empty() && !output.text.ends_with('\n'))
            tail += '\n';
        tail += "git: timed out after " + git_limit_text(limit_ms);
        is_error = true;
    } else {
        if (output.clipped) {
            if (!output.text.ends_with('\n'))
                tail += '\n';
            tail += "… output clipped: narrow with `path`, `stat: true`, or smaller `limit`\n";
        }
        if (output.exit_status != 0) {
            // Looks at whatever now comes last, the clip note if there is one, else git's output.
            // Output "bad ref\n" with status 128 thus becomes "bad ref", an empty line and "exit
            // code 128".
            const bool ends_with_feed = tail.empty() ? output.text.ends_with('\n') : tail.ends_with('\n');
            if (!ends_with_feed)
                tail += '\n';
            tail += "\nexit code " + std::to_string(output.exit_status);
            is_error = true;
        }
    }
    // Taken before the tail is joined on: everything from this offset onward is the notes.
    const size_t trailer_start = output.text.size();
    std::string text = cap_keep_trailer(output.text + tail, trailer_start, budget, "git");
    // Success without output would give the model an empty answer, so it gets a phrase instead.
    if (output.exit_status == 0 && !output.timed_out && text.empty())
        text = "(clean / no output)";
    return is_error ? tool_error(std::move(text)) : tool_text(std::move(text));
}

} // namespace

// Spaces around the word are ignored but case counts: " log " is Log, "Log" is Unknown. Unknown is
// not refused here but in git_command_args.
GitOp git_op_parse(std::optional<std::string_view> op)
{
    if (!op)
        return GitOp::Unknown;
    const std::string_view trimmed = text::trim_unicode_white_space(*op);
    static constexpr auto each_ops_text = [](auto& row, auto&& text) { text(row.first); };
    // The rows are packed at compile time, and the lambda above tells the packer that a row's text
    // is the first of its pair. A new word needs its row here and its case in git_command_args.
    static constexpr auto OPS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, GitOp>>({{"status", GitOp::Status},
                                                                      {"diff", GitOp::Diff},
                                                                      {"log", GitOp::Log},
                                                                      {"show", GitOp::Show},
                                                                      {"branch", GitOp::Branch},
                                                                      {"summary", GitOp::Summary}});
        },
        each_ops_text);
    static constexpr text::RowsView<text::packed_rows<OPS_PACKED, decltype(each_ops_text)>> OPS{};
    for (const auto& [word, value] : OPS)
        if (trimmed == word)
            return value;
    return GitOp::Unknown;
}

// Has three results: an error for a refused rev, an empty optional for a missing or blank one, and
// the trimmed text otherwise.
Result<std::optional<std::string>> git_rev_check(std::optional<std::string_view> rev)
{
    if (!rev)
        return std::optional<std::string>();
    const std::string_view trimmed = text::trim_unicode_white_space(*rev);
    if (trimmed.empty())
        return std::optional<std::string>();
    // The rev is placed before the "--", where git would read a leading dash as an option:
    // "--output=x" is refused, "HEAD~3..HEAD" passes. The test runs on the trimmed text, so spaces
    // in front do not hide the dash. A null byte would end the argument early.
    if (trimmed.starts_with('-') || trimmed.find('\0') != std::string_view::npos ||
        trimmed.find('\n') != std::string_view::npos)
        return std::unexpected(Error::invalid("git: rev must be a commit/ref/range, not an option flag"));
    return std::optional<std::string>(std::string(trimmed));
}

// Builds the list in a fixed order: safety options, subcommand, its flags, the rev, then "--" and
// the path.
Result<std::vector<std::string>> git_command_args(const GitRequest& request)
{
    // Summary is not one command; git_tool_run splits it into three requests before coming here.
    if (request.op == GitOp::Unknown || request.op == GitOp::Summary)
        return std::unexpected(Error::invalid("git: op must be one of status, diff, log, show, branch, summary"));
    // Checked ahead of the switch, so a bad rev is refused even for status and branch, which make
    // no use of it.
    Result<std::optional<std::string>> rev =
        git_rev_check(request.rev ? std::optional<std::string_view>(*request.rev) : std::nullopt);
    if (!rev)
        return std::unexpected(rev.error());
    std::vector<std::string> args;
    git_push_safety_options(args);
    switch (request.op) {
    case GitOp::Status:
        args.insert(args.end(), {"status", "--short", "--branch", std::string(agent::GIT_READ_SUBMODULES_OPTION)});
        break;
    case GitOp::Diff:
        args.push_back("diff");
        git_push_diff_safety(args);
        args.emplace_back(agent::GIT_READ_SUBMODULES_OPTION);
        if (request.staged)
            args.push_back("--cached");
        if (request.stat)
            args.push_back("--stat");
        if (*rev)
            args.push_back(**rev);
        break;
    case GitOp::Log: {
        args.push_back("log");
        git_push_diff_safety(args);
        // A limit of 500 becomes 200, 0 becomes 1, and none becomes 20.
        const uint64_t limit = request.limit ? std::clamp<uint64_t>(*request.limit, 1, GIT_LOG_MAX) : GIT_LOG_DEFAULT;
        args.push_back("-n" + std::to_string(limit));
        args.push_back("--oneline");
        if (request.stat)
            args.push_back("--stat");
        if (*rev)
            args.push_back(**rev);
        break;
    }
    case GitOp::Show:
        args.push_back("show");
        git_push_diff_safety(args);
        if (request.stat)
            args.push_back("--stat");
        // Names HEAD outright when no rev was given, so a path after it is read against that
        // commit.
        args.push_back(*rev ? **rev : std::string("HEAD"));
        break;
    case GitOp::Branch:
        args.insert(args.end(), {"branch", "--list", "-vv"});
        // Returns before the path is added, because `git branch --list` takes further words as
        // patterns for branch names, not as files.
        return args;
    // Both were refused at the top; they are listed so that the switch names every GitOp.
    case GitOp::Summary:
    case GitOp::Unknown:
        break;
    }
    if (request.path) {
        const std::string_view path = text::trim_unicode_white_space(*request.path);
        if (!path.empty()) {
            // After "--" git takes words as paths only, so a file named like a branch or starting
            // with a dash is still read as a file.
            args.push_back("--");
            args.emplace_back(path);
        }
    }
    return args;
}

Result<ProgramOutput> git_run(const fs::path& dir, const std::vector<std::string>& args, uint64_t byte_cap,
                              uint64_t time_limit_ms, const CancelFlag& cancel)
{
    // The listing is made anew for each command, so a changed repository setting is seen at once.
    // If it fails, the command itself is not started.
    std::vector<std::string> full = QUARNEL_TRY(git_filter_overrides(dir, time_limit_ms, cancel));
    // The overrides go ahead of the given arguments, since those already contain the subcommand
    // and global options must come before it.
    full.insert(full.end(), args.begin(), args.end());
    return git_run_plain(dir, std::move(full), byte_cap, time_limit_ms, cancel);
}

ToolOutcome git_tool_run(ToolContext& context, const json::ToolArgs& args, std::string_view arguments)
{
    // git takes the names as they are given: they must still lead where the call was judged to.
    if (FsResult<fs::path> judged = judged_search_root(agent::git_target_path(context.working_dir, arguments)); !judged)
        return tool_error(judged.error().text);
    GitRequest request;
    request.op = git_op_parse(json::tool_arg_string(args, "op"));
    fs::path dir = context.working_dir;
    // `cwd` changes the directory git starts in, and git reads a relative `path` from there.
    if (const std::optional<std::string> cwd = git_trimmed_text(args, "cwd"))
        dir = git_resolve_dir(context.working_dir, *cwd);
    if (const std::optional<std::string_view> path = json::tool_arg_string(args, "path"))
        request.path = std::string(*path);
    if (const std::optional<std::string_view> rev = json::tool_arg_string(args, "rev"))
        request.rev = std::string(*rev);
    request.stat = json::tool_arg_bool(args, "stat").value_or(false);
    request.staged = json::tool_arg_bool(args, "staged").value_or(false);
    // Zero and negative limits count as not given. Cast to unsigned, -5 would be a huge number and
    // turn into 200 commits instead of the default 20.
    if (const std::optional<int64_t> limit = json::tool_arg_integer(args, "limit"); limit && *limit > 0)
        request.limit = static_cast<uint64_t>(*limit);
    const uint64_t limit_ms = GIT_TIME_LIMIT_MS;
    const uint64_t budget = context.output_budget;

    if (request.op != GitOp::Summary) {
        Result<std::vector<std::string>> command = git_command_args(request);
        if (!command)
            return tool_malformed(command.error().message());
        // The budget serves twice: as the byte cap on git's output here, and for output and notes
        // together in git_shape.
        Result<ProgramOutput> ran = git_run(dir, *command, budget, limit_ms, context.cancel);
        if (!ran)
            return tool_malformed(ran.error().message());
        return git_shape(std::move(*ran), limit_ms, budget);
    }

    // The status section carries no rev, so without this check a bad one would surface only after
    // status had already run.
    Result<std::optional<std::string>> rev =
        git_rev_check(request.rev ? std::optional<std::string_view>(*request.rev) : std::nullopt);
    if (!rev)
        return tool_malformed(rev.error().message());
    // Each section gets a third, so a long status cannot crowd out the log and the diff: a budget
    // of 30000 gives 10000 each. The joined text is fitted to the whole budget at the end.
    const uint64_t section_cap = std::max(budget / 3, GIT_SUMMARY_SECTION_LEAST);
    const auto started = std::chrono::steady_clock::now();
    struct Section {
        std::string_view label;
        GitRequest request;
    };
    // The values follow GitRequest's field order: op, path, rev, stat, staged, limit. Reordering
    // that struct would silently swap `stat` and `staged` here.
    GitRequest status{GitOp::Status, request.path, std::nullopt, false, false, std::nullopt};
    // A limit of 100 is lowered to 30 and a missing one becomes 5; `rev` is the trimmed, checked
    // form.
    GitRequest log{GitOp::Log, request.path, *rev, false, false,
                   request.limit ? std::min(*request.limit, GIT_SUMMARY_LOG_MAX) : GIT_SUMMARY_LOG_DEFAULT};
    GitRequest diff{GitOp::Diff, request.path, *rev, true, request.staged, std::nullopt};
    const Section sections[] = {{"status", status}, {"log", log}, {"diff --stat", diff}};
    ProgramOutput summary;
    for (const Section& section : sections) {
        // All sections share one limit: if the first takes 12 s of the 30 s, the next may use 18
        // s.
        const uint64_t spent = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
        // Must come before the subtraction below, which is unsigned and would wrap to a huge limit
        // once the time is used up. The sections gathered so far are still returned, with the
        // timeout note.
        if (spent >= limit_ms) {
            summary.exit_status = -1;
            summary.timed_out = true;
            return git_shape(std::move(summary), limit_ms, budget);
        }
        Result<std::vector<std::string>> command = git_command_args(section.request);
        if (!command)
            return tool_malformed(command.error().message());
        Result<ProgramOutput> ran = git_run(dir, *command, section_cap, limit_ms - spent, context.cancel);
        if (!ran)
            return tool_malformed(ran.error().message());
        // A run that was stopped ends the summary with its own output and note.
        if (ran->timed_out || ran->cancelled)
            return git_shape(std::move(*ran), limit_ms, budget);
        // A failed status, such as outside a repository, is the answer itself. A failed log or
        // diff only loses its section, as with a log in a repository that has no commits yet.
        if (section.label == "status" && ran->exit_status != 0)
            return git_shape(std::move(*ran), limit_ms, budget);
        // Collected over the sections so that the clip note appears once, at the end.
        summary.clipped = summary.clipped || ran->clipped;
        const std::string_view trimmed = text::trim_unicode_white_space(ran->text);
        // A section without text gets no heading, so an unchanged tree shows no empty diff part.
        if (ran->exit_status == 0 && !trimmed.empty()) {
            if (!summary.text.empty())
                summary.text += '\n';
            summary.text += "== " + std::string(section.label) + " ==\n" + std::string(trimmed) + "\n";
        }
    }
    return git_shape(std::move(summary), limit_ms, budget);
}

// This refusal is harmless to an inject call: inject_tool_run then sends the whole context.
Result<InjectUpdate> HostToolServices::inject_update(std::string_view, std::string_view)
{
    return std::unexpected(Error::not_available("the inject update"));
}

// Unlike the refusal above, this one ends the inject call with an error, since there is no text to
// send.
Result<InjectAnswer> HostToolServices::inject_build(const fs::path&, std::optional<std::string_view>, uint64_t,
                                                   std::optional<uint64_t>)
{
    return std::unexpected(Error::not_available("inject"));
}

Result<std::string> HostToolServices::outline(const fs::path&, uint64_t)
{
    return std::unexpected(Error::not_available("outline"));
}

// A null argument puts the base object back, so callers can use the result of host_tool_services
// without a null check.
void host_tool_services_install(std::shared_ptr<HostToolServices> services)
{
    git_host_services_slot().set(services ? std::move(services) : std::make_shared<HostToolServices>());
}

// Returns shared ownership, so a call already under way keeps its service alive when another is
// installed meanwhile.
std::shared_ptr<HostToolServices> host_tool_services() { return git_host_services_slot().get(); }

ToolOutcome gh_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> op = json::tool_arg_string(args, "op");
    if (!op)
        return tool_missing_argument("op");
    GhRequest request;
    request.op = gh_op_parse(*op);
    if (request.op == GH_OP_INVALID) {
        // Quotes and backslashes are escaped so that the end of the given word stays clear: a"b is
        // shown as "a\"b".
        std::string quoted = "\"";
        for (const char c : *op) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
        return tool_error("unknown gh op " + quoted + " (use ci_status, ci_failed, or pr_summary)");
    }
    // Pairs each argument name with the field it fills; fields that were not given stay empty.
    for (const auto& [key, field] : {std::pair{"repo", &request.repo}, std::pair{"branch", &request.branch},
                                     std::pair{"run_id", &request.run_id}, std::pair{"pr", &request.pr}})
        if (const std::optional<std::string_view> value = json::tool_arg_string(args, key))
            *field = std::string(*value);
    // Zero is passed on as a given limit here, while the git tool treats it as not given.
    if (const std::optional<int64_t> limit = json::tool_arg_integer(args, "limit"); limit && *limit >= 0)
        request.limit = static_cast<uint64_t>(*limit);
    // This is the overload that takes a directory and a GhRequest, not a call back into this
    // function.
    Result<ProgramOutput> ran = gh_tool_run(context.working_dir, request, context.output_budget, context.cancel);
    if (!ran)
        return tool_error(ran.error().message());
    std::string text;
    const uint64_t budget = context.output_budget;
    // Text already clipped while running can fit the budget, and its size alone would then not
    // show that something is missing, so the note is added here.
    if (budget != 0 && ran->clipped && ran->text.size() <= budget)
        text = text_cut_with_note(ran->text, budget, "\n… [gh output truncated]", true);
    else
        text = output_cap_spill(ran->text, budget, "gh");
    // The text is kept on failure too; only the kind of outcome changes.
    const bool failed = ran->exit_status != 0 || ran->timed_out || ran->cancelled;
    return failed ? tool_error(std::move(text)) : tool_text(std::move(text));
}

ToolOutcome inject_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    constexpr uint64_t INJECT_TOKENS_DEFAULT = 12000;
    // A context limit of 0 means unset and gives 12000 tokens.
    const uint64_t limit = context.inject_token_limit == 0 ? INJECT_TOKENS_DEFAULT : context.inject_token_limit;
    uint64_t tokens = limit;
    // Counts four bytes of output budget as one token: 20000 bytes give 5000 tokens, 100000 give
    // 25000 and are held to the limit. The inner 1 keeps a tiny budget from asking for zero.
    if (context.output_budget != 0)
        tokens = std::min(std::max<uint64_t>(context.output_budget / 4, 1), limit);
    const std::optional<std::string_view> path = json::tool_arg_string(args, "path");
    const std::shared_ptr<HostToolServices> services = host_tool_services();
    Result<InjectAnswer> built = services->inject_build(context.working_dir, path, tokens, context.model_window);
    if (!built)
        return tool_error(built.error().message());
    // With an earlier snapshot, an unchanged context costs one line and a changed one only its
    // update block. A failed comparison or the kind Whole falls through to the full text.
    if (context.inject_snapshot) {
        // Without the comparison the whole new context is sent, which is never wrong.
        const Result<InjectUpdate> compared = services->inject_update(*context.inject_snapshot, built->text);
        if (compared && compared->kind == InjectUpdate::Kind::Same)
            return tool_text("inject (" + built->label + "): nothing changed since the snapshot above");
        if (compared && compared->kind == InjectUpdate::Kind::Update)
            return tool_text(output_cap_spill(compared->block, context.output_budget, "inject"));
    }
    return tool_text(output_cap_spill(built->text, context.output_budget, "inject"));
}

ToolOutcome outline_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> path = json::tool_arg_string(args, "path");
    if (!path)
        return tool_missing_argument("path");
    // The place the call was judged on, reached without the links of the path.
    FsResult<fs::path> judged = judged_search_root(git_resolve_dir(context.working_dir, *path));
    if (!judged)
        return tool_error(judged.error().text);
    const fs::path dir = std::move(*judged);
    Result<std::string> outline = host_tool_services()->outline(dir, context.output_budget);
    if (!outline)
        return tool_error(std::string(*path) + ": " + outline.error().message());
    // A directory's outline names each file on a line of its own, its definitions indented below:
    // the files a deny rule walls off from reading leave it, and are named.
    std::string walled;
    // Only a directory's outline has file names to check; that of a single file is passed on as it
    // is.
    if (context.judged_paths && platform::followed_entry_type(dir).value_or(platform::EntryType::Other) ==
                                    platform::EntryType::Directory) {
        std::string kept;
        // Lives across lines because a verdict on a file name also covers the indented definitions
        // below it.
        bool dropping = false;
        for (size_t at = 0; at < outline->size();) {
            // A last line without a line feed ends at the text's size; the step to `end + 1` then
            // passes the size and stops the loop.
            const size_t end = std::min(outline->find('\n', at), outline->size());
            const std::string_view line = std::string_view(*outline).substr(at, end - at);
            at = end + 1;
            // Indented lines and lines that begin with "…" are not file names, so they share the
            // fate of the file above. If a.cpp is denied, its line and "  f" go, and the next
            // unindented name decides anew.
            if (!line.starts_with(' ') && !line.starts_with("\xE2\x80\xA6")) {
                const std::optional<std::string> rule = context.judged_paths->denied_read(dir / std::string(line));
                dropping = rule.has_value();
                if (rule)
                    walled += (walled.empty() ? "" : ", ") + std::string(line) + " (" + *rule + ")";
            }
            if (!dropping) {
                kept += line;
                kept += '\n';
            }
        }
        // Replaced only when something was left out, so an outline without denied files stays
        // exactly as the service gave it.
        if (!walled.empty())
            *outline = kept + "skipped, walled off from reading by a deny rule: " + walled + "\n";
    }
    // If every file was walled off, the outline still holds the skipped note, so this does not
    // claim that there are no definitions.
    if (outline->empty())
        return tool_text(std::string(*path) + ": no definitions found");
    return tool_text(tool_output_cap(*outline, context.output_budget, "outline a subdirectory or a file"));
}

} // namespace quarnel::tools
