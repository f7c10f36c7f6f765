#include "session/update/restart_in_place.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <span>
#include <vector>

#include "accounts/claude/claude_child.h"
#include "agent/agy/child.h"
#include "agent/journal/branch_checkpoint.h"
#include "agent/update/build_stamp.h"
#include "agent/update/install_receipt.h"
#include "agent/update/restart_guard.h"
#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/process_image.h"
#include "platform/terminal.h"
#include "session/current_dir.h"
#include "session/run/checkout/side_services.h"
#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "state/zone/local_date.h"
#include "text/hex.h"

namespace quarnel::session {

namespace fs = std::filesystem;

namespace {

// Mouse reporting and the alternate screen off, for a full-screen session that stays.
constexpr std::string_view SCREEN_OFF = "\x1b[?1006l\x1b[?1002l\x1b[?1049l";
constexpr size_t PROBE_OUTPUT_MAX = 64 * 1024;
// How long each agy child is given to end before the image is replaced.
constexpr std::chrono::milliseconds AGY_CHILD_END_LIMIT{3000};

struct Candidate {
    fs::path path;
    std::string label; // the target's; empty for the running build
    bool target = false;
};

void write_text(std::FILE* err, std::string_view text)
{
    (void)std::fwrite(text.data(), 1, text.size(), err);
    (void)std::fflush(err);
}

uint64_t now_secs()
{
    const std::time_t now = std::time(nullptr);
    return now > 0 ? uint64_t(now) : 0;
}

// A regular file itself, not a directory and not a link to one.
bool plain_file(const fs::path& path)
{
    Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    return facts && facts->type == platform::EntryType::File;
}

// The build that runs now: the command it was started by when that is the very file running,
// else the running executable itself.
std::optional<fs::path> running_build(const state::EnvSource& env)
{
    const std::optional<agent::FileIdentity> own = agent::current_exe_identity();
    if (std::optional<std::string> command = platform::started_command()) {
        const std::optional<fs::path> found =
            agent::resolve_command_path(*command, env.var("PATH"), current_dir_or_dot());
        if (found && plain_file(*found) && own && agent::file_identity(*found) == own)
            return found;
    }
    return platform::current_exe_path();
}

// The installed command when it holds another build than the one running.
std::optional<Candidate> installed_target(const std::optional<fs::path>& data, const state::EnvSource& env)
{
    std::optional<agent::CommandLookup> lookup;
    if (std::optional<std::string> command = platform::started_command())
        lookup = agent::CommandLookup{*command, env.var("PATH"), current_dir_or_dot()};
    const std::optional<agent::FileIdentity> own = agent::current_exe_identity();
    const std::optional<agent::InstallReceipt> receipt =
        agent::install_owns_executable(data, lookup, platform::current_exe_path(), own);
    if (!receipt || !plain_file(receipt->link))
        return std::nullopt;
    const std::optional<agent::FileIdentity> installed = agent::file_identity(receipt->link);
    if (own && installed == own)
        return std::nullopt;
    Result<std::optional<agent::BuildStamp>> stamp = agent::build_stamp_of_file(receipt->link);
    if (!stamp || !*stamp)
        return std::nullopt;
    return Candidate{receipt->link, agent::stamp_short_label(**stamp), true};
}

bool probe_passes(const fs::path& program)
{
    const std::vector<std::string> args{"--version"};
    Result<platform::CapturedRun> ran =
        platform::run_child_captured(program.string(), args, platform::process_environment(), PROBE_OUTPUT_MAX);
    return ran && ran->exit.code == 0;
}

std::vector<std::string> child_environment(const std::optional<fs::path>& handoff_file)
{
    std::vector<std::string> env;
    const std::string modes_key = std::string(platform::TERMINAL_MODES_VAR) + "=";
    for (std::string& entry : platform::process_environment())
        if (!entry.starts_with("QUARNEL_HANDOFF=") && !entry.starts_with(modes_key))
            env.push_back(std::move(entry));
    if (handoff_file)
        env.push_back("QUARNEL_HANDOFF=" + handoff_file->string());
    // The terminal was left raw for the next image: it puts these modes back at its end.
    if (const std::optional<platform::TerminalModes> modes = platform::terminal_modes_held())
        env.push_back(modes_key + text::hex_encode(std::span<const uint8_t>(modes->bytes)));
    return env;
}

std::string own_label()
{
    const std::string_view image(agent::own_stamp_image(), agent::own_stamp_image_size());
    if (!image.starts_with(agent::STAMP_MARKER))
        return {};
    const std::optional<agent::BuildStamp> stamp = agent::build_stamp_parse(image.substr(agent::STAMP_MARKER.size()));
    return stamp ? agent::stamp_short_label(*stamp) : std::string();
}

} // namespace

std::vector<std::string> restart_arguments(const Invocation& invocation, const std::string& session_id,
                                           const std::string& model, bool inline_run)
{
    std::vector<std::string> args;
    if (!session_id.empty())
        args.insert(args.end(), {"--resume", session_id});
    if (!model.empty())
        args.insert(args.end(), {"--model", model});
    if (inline_run)
        args.push_back("--inline");
    if (invocation.agent)
        args.insert(args.end(), {"--agent", *invocation.agent});
    if (invocation.replay)
        args.insert(args.end(), {"--replay", fs::path(*invocation.replay).string()});
    if (invocation.url)
        args.insert(args.end(), {"--url", *invocation.url});
    if (invocation.no_session)
        args.push_back("--no-session");
    return args;
}

std::optional<fs::path> handoff_dir(const state::EnvSource& env)
{
    if (std::optional<std::string> runtime = state::env_non_empty(env, "XDG_RUNTIME_DIR"))
        return fs::path(*runtime) / "quarnel" / "handoff";
    if (std::optional<fs::path> data = state::data_dir_from_env(env))
        return *data / "handoff";
    return std::nullopt;
}

void restart_failure_report(std::FILE* err, const std::string& reason, const std::optional<std::string>& session_id)
{
    write_text(err, "quarnel: the restart did not start (" + reason + ")\n");
    if (session_id)
        write_text(err, resume_hint_text(*session_id));
}

void move_failure_report(std::FILE* err, const std::optional<fs::path>& into,
                         const std::optional<std::string>& session_id, const std::string& reason)
{
    if (!into) {
        restart_failure_report(err, "the move has no directory", session_id);
        return;
    }
    write_text(err, "quarnel: the session did not move into `" + into->string() + "` (" + reason + ")\n");
    write_text(err, "The worktree is there; this session stayed where it was.\n");
    if (session_id)
        write_text(err, "To finish the move by hand:\ncd " + into->string() + " && quarnel --resume " + *session_id +
                            "\n");
}

std::expected<void, std::string> journal_move_for(const fs::path& data_dir, const fs::path& journal,
                                                  const fs::path& into)
{
    if (journal.filename().empty() || !plain_file(journal))
        return std::unexpected("`" + journal.string() + "` is no session's log");
    const fs::path folder = state::session_dir_for_project(data_dir, into);
    const fs::path target = folder / journal.filename();
    if (target == journal)
        return {};
    if (Result<std::optional<platform::EntryType>> there = platform::entry_type(target); !there || *there)
        return std::unexpected("`" + target.string() + "` is there already: nothing was moved");
    if (Result<void> made = platform::create_directories(folder, 0700); !made)
        return std::unexpected("`" + folder.string() + "`: " + made.error().message());
    if (Result<void> moved = platform::rename_replace(journal, target); !moved)
        return std::unexpected("`" + target.string() + "`: " + moved.error().message());
    const fs::path index = fs::path(journal.string() + ".idx");
    if (Result<std::optional<platform::EntryType>> there = platform::entry_type(index); there && *there)
        if (!platform::rename_replace(index, fs::path(target.string() + ".idx")))
            (void)platform::remove_file(index);
    const fs::path kept = agent::branch_checkpoint_path(journal);
    if (Result<std::optional<platform::EntryType>> there = platform::entry_type(kept); there && *there)
        if (!platform::rename_replace(kept, agent::branch_checkpoint_path(target)))
            (void)platform::remove_file(kept);
    return {};
}

uint8_t restart_in_place(const Invocation& invocation, RestartInputs inputs, const state::EnvSource& env,
                         std::FILE* err)
{
    HandoffState& handoff = inputs.handoff;
    HandoffUi& ui = handoff.ui;
    const std::optional<fs::path> into = ui.into.empty() ? std::nullopt : std::optional<fs::path>(ui.into);

    // The session the successor resumes: the journal's name, once the journal exists on disk.
    std::optional<std::string> session_id;
    if (!inputs.ask.fresh_session && inputs.journal && plain_file(*inputs.journal))
        session_id = inputs.journal->stem().string();
    handoff.session_id = session_id.value_or(std::string());
    ui.from = own_label();
    const uint64_t now = now_secs();
    ui.at = int64_t(now);
    ui.offset = state::time_zone_resolve(int64_t(now), env);
    ui.inline_run = inputs.inline_run;
    ui.failed_target.reset();

    const std::optional<fs::path> data = state::data_dir_from_env(env);
    const std::vector<std::string> args = restart_arguments(invocation, handoff.session_id, ui.model, inputs.inline_run);

    std::vector<Candidate> candidates;
    if (!into) {
        // An automatic restart is asked for because a build was installed: when the request names
        // no build, it is the installed one, as for `/restart` (the guard below keeps it from
        // looping into a build that cannot take over).
        if (inputs.ask.target_path)
            candidates.push_back({*inputs.ask.target_path, inputs.ask.target_label, true});
        else if (std::optional<Candidate> installed = installed_target(data, env))
            candidates.push_back(std::move(*installed));
    }
    // The guard keeps an automatic restart from looping into a build that cannot take over.
    if (inputs.ask.automatic && !candidates.empty() && !candidates.front().label.empty() && data) {
        const std::string label = candidates.front().label;
        if (!agent::restart_guard_admit(*data, agent::restart_guard_session_key(handoff.session_id), label, now)) {
            candidates.clear();
            ui.failed_target = label;
            ui.said = "automatic restart into " + label + " paused after repeated attempts: run /restart to try by hand";
        }
    }
    if (std::optional<fs::path> running = running_build(env))
        candidates.push_back({*running, {}, false});

    std::vector<int> keep_fds;
    for (const HandoffJob& job : handoff.handed_jobs)
        keep_fds.insert(keep_fds.end(), job.fds.begin(), job.fds.end());

    std::string reason = "the command was not found";
    bool journal_moved = false;
    const std::optional<fs::path> folder = handoff_dir(env);
    for (const Candidate& candidate : candidates) {
        const auto target_failed = [&] {
            if (!candidate.target || candidate.label.empty())
                return;
            if (data)
                agent::restart_guard_record_failure(*data, candidate.label, now_secs());
            ui.failed_target = candidate.label;
        };
        if (!probe_passes(candidate.path)) {
            reason = candidate.path.string() + " --version failed";
            ui.said = reason + ": this session goes on as " + ui.from;
            target_failed();
            continue;
        }
        std::optional<fs::path> file;
        std::string write_error = "no directory for the handoff";
        if (folder) {
            const fs::path path = *folder / (std::to_string(platform::process_id()) + ".json");
            Result<void> made = platform::create_directories(*folder, 0700);
            Result<void> written = made ? handoff_file_write(path, handoff) : made;
            if (written)
                file = path;
            else
                write_error = written.error().message();
        }
        if (!file && !ui.first.empty()) {
            reason = "the handoff did not write: " + write_error;
            break;
        }
        const auto drop_file = [&] {
            if (file)
                (void)platform::remove_file(*file);
        };
        if (into && !journal_moved && !inputs.ask.fresh_session && data && inputs.journal) {
            if (std::expected<void, std::string> moved = journal_move_for(*data, *inputs.journal, *into); !moved) {
                drop_file();
                platform::terminal_modes_give_back();
                move_failure_report(err, into, session_id, moved.error());
                handoff_jobs_release(handoff);
                return 1;
            }
            journal_moved = true; // a second candidate finds it in place already
        }
        // A claude child would outlive the program's image and keep its home's locks; an agy
        // child would go on with nobody reading it.
        accounts::claude_children_end_all();
        const std::vector<std::shared_ptr<agent::agy::AgyChildShared>> agy_children = agent::agy::cancel_signals_live();
        for (const auto& signal : agy_children)
            agent::agy::cancel_signal_fire(*signal);
        for (const auto& signal : agy_children)
            (void)agent::agy::cancel_signal_wait_finished(*signal, AGY_CHILD_END_LIMIT);
        platform::ImageReplace image;
        image.program = candidate.path.string();
        image.args = args;
        image.env = child_environment(file);
        image.working_dir = into;
        image.keep_fds = keep_fds;
        const Error failed = platform::replace_process_image(image);
        reason = candidate.path.string() + ": " + failed.message();
        if (candidate.target && !candidate.label.empty()) {
            target_failed();
            ui.said = reason + ": this session goes on as " + ui.from;
        }
        drop_file();
    }
    // No image takes the terminal over: its modes come back before the report.
    platform::terminal_modes_give_back();
    if (!inputs.inline_run)
        write_text(err, SCREEN_OFF);
    restart_failure_report(err, reason, session_id);
    // No successor takes the jobs that were to cross: they end with this run.
    handoff_jobs_release(handoff);
    return 1;
}

} // namespace quarnel::session
