// tui/restart_handoff.cpp: restoring and collecting the restart hand-off.
#include "tui/restart_handoff.h"

#include <algorithm>
#include <thread>

#include "app/notices.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "keys/line_editor.h"
#include "keys/side_question_keys.h"
#include "platform/child_guard.h"
#include "platform/child_spawn.h"
#include "platform/inherited_handles.h"
#include "platform/process_tree.h"
#include "tools/jobs/job_handoff.h"
#include "tools/jobs/job_threads.h"
#include "state/zone/zone.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"

namespace quarnel::tui {

namespace {

std::string two_digits(int64_t value)
{
    // Two digits at least; a wider value is written whole, never cut.
    std::string out = std::to_string(value);
    if (out.size() < 2)
        out.insert(0, 1, '0');
    return out;
}

// The cursor after the expansion: unchanged when the length is, else the end.
uint64_t expanded_cursor(std::string_view before, std::string_view after, size_t cursor)
{
    return before.size() == after.size() ? cursor : after.size();
}

} // namespace

std::string input_expanded(std::string_view text, const std::vector<app::InputChip>& chips)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const app::InputChip& chip : chips)
        pairs.emplace_back(chip.placeholder, chip.text);
    return pairs.empty() ? std::string(text) : keys::replace_all_pairs(text, pairs);
}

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
    if (at <= 0)
        return from.empty() ? state::ui_text("restarted") : state::translate_filled("restarted: was {}", {from});
    const int64_t local = at + offset;
    const state::CivilDate date = state::civil_from_time(local);
    const int64_t of_day = local - state::floor_div(local, 86400) * 86400;
    const std::string when = two_digits(date.day) + "." + two_digits(date.month) + " " + two_digits(of_day / 3600) + ":" +
                             two_digits(of_day / 60 % 60) + ":" + two_digits(of_day % 60);
    if (from.empty())
        return state::translate_filled("restarted {}", {when});
    return state::translate_filled("restarted {} \xC2\xB7 was {}", {when, from});
}

std::vector<std::string> handoff_notices(const session::HandoffUi& handoff)
{
    std::vector<std::string> notices;
    if (handoff.said && !handoff.said->empty())
        notices.push_back(*handoff.said);
    notices.push_back(restart_notice_text(handoff.at, handoff.offset, handoff.from));
    return notices;
}

bool welcome_screen_wanted(const session::HandoffState* handoff, bool inline_run)
{
    return !(handoff && handoff->ui.inline_run && inline_run);
}

bool label_names_version(std::string_view label, std::string_view version)
{
    // A build's short label is its version, then "·" and the commit.
    constexpr std::string_view DOT = "\xc2\xb7";
    return label == version || (label.starts_with(version) && label.substr(version.size()).starts_with(DOT));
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
        stash.files_unread = !stash.extra_parts.empty();
        state.stash = std::move(stash);
    }
    for (const std::string& text : handoff.queue)
        state.queued_messages.push_back({text});
    if (handoff.prev_persona)
        state.role_state.previous_role_text = handoff.prev_persona;
    if (handoff.failed_target) {
        // The installed build this session could not start is not tried again by itself; a
        // restart by hand still can.
        app::UpdateBanner& banner = state.update_banner;
        banner.failed_target = handoff.failed_target;
        if (banner.installed_version && label_names_version(*handoff.failed_target, *banner.installed_version)) {
            banner.idle_restart_at.reset();
            banner.restart_done_version = banner.installed_version;
        }
    }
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

AdoptedJobs handoff_jobs_adopt(session::HandoffState& handoff, const std::shared_ptr<tools::JobTable>& table)
{
    AdoptedJobs result;
    std::vector<session::HandoffJob> jobs = std::exchange(handoff.handed_jobs, {});
    for (session::HandoffJob& job : jobs) {
        const platform::HandedJob handed{job.group, job.fds};
        const std::optional<uint32_t> root = table ? platform::handed_job_root(handed) : std::nullopt;
        if (!root) {
            result.ended += platform::handed_jobs_end(std::span(&handed, 1));
            continue;
        }
        tools::ReaderThreads readers;
        std::vector<int> pipes;
        for (int fd : job.fds) {
            const platform::InheritedHandle handle = platform::inherited_handle_classify(fd);
            if (handle.kind == platform::InheritedKind::Pipe) {
                platform::inherited_handle_keep(fd);
                pipes.push_back(fd);
            } else if (handle.kind == platform::InheritedKind::Process) {
                // The root stays this process's child across the exec; its pid is held until the
                // end watcher reaps it, so the pidfd is not needed past the check.
                platform::close_fd_number(fd);
            }
        }
        uint32_t id = 0;
        {
            std::lock_guard guard(table->lock);
            const bool taken = std::any_of(table->records.begin(), table->records.end(),
                                           [&](const tools::JobRecord& record) { return record.id == job.id; });
            id = job.id > 0 && !taken ? job.id : table->next_id + 1;
            table->next_id = std::max(table->next_id, id);
        }
        // Tied to this image's guard, so the job still ends with the program if it dies.
        platform::child_group_tie(*root);
        platform::assign_process_to_kill_job(*root);
        tools::adopted_process_add(*root);
        tools::JobContinued continued{.id = id, .pid = *root, .command_line = job.command, .job_name = job.mark};
        if (job.log)
            continued.log_path = std::filesystem::path(*job.log);
        continued.output_total = job.total;
        continued.read_cursor = job.read;
        const tools::JobSink sink = tools::job_register_continued(table, std::move(continued));
        if (job.remote) {
            tools::RemoteJobRecord remote;
            remote.destination = std::move(job.remote->host);
            remote.remote_tag = std::move(job.remote->tag);
            remote.key = std::move(job.remote->key);
            remote.accept_new = job.remote->accept_new;
            remote.jump = std::move(job.remote->jump);
            (void)tools::job_remote_attach(*table, sink.id, std::move(remote));
        }
        for (int fd : pipes)
            readers.push_back(tools::job_reader_start(sink, platform::Fd(fd)));
        tools::job_end_watch_start(sink, std::nullopt, std::move(readers), true);
        ++result.adopted;
    }
    return result;
}

std::vector<session::HandoffJob> handoff_jobs_collect(tools::JobTable& table, std::chrono::milliseconds most)
{
    std::vector<session::HandoffJob> handed;
    std::vector<uint32_t> ids;
    for (tools::JobHandoffRecord& record : tools::jobs_handoff_export(table)) {
        session::HandoffJob job{record.id, record.pid, record.command_line, {}};
        if (record.log_path)
            job.log = record.log_path->string();
        job.mark = record.job_name;
        // A job on another host crosses with what its stop needs to reach it there.
        if (record.remote_job)
            job.remote = session::HandoffRemote{record.remote_job->destination, record.remote_job->remote_tag,
                                                record.remote_job->key, record.remote_job->accept_new,
                                                record.remote_job->jump};
        for (platform::Fd& pipe : record.pipes)
            job.fds.push_back(pipe.release());
        if (const int pidfd = platform::pidfd_for(record.pid); pidfd >= 0)
            job.fds.push_back(pidfd);
        // The exec closes the guard's pipe, and the guard would end every group tied to it; the
        // successor ties the job to its own.
        platform::child_group_untie(record.pid);
        ids.push_back(record.id);
        handed.push_back(std::move(job));
    }
    if (ids.empty())
        return handed;
    const auto crossing = [&ids](const tools::JobRecord& record) {
        return std::find(ids.begin(), ids.end(), record.id) != ids.end();
    };
    std::vector<int> pipes;
    {
        std::lock_guard guard(table.lock);
        for (const tools::JobRecord& record : table.records)
            if (crossing(record))
                pipes.insert(pipes.end(), record.live_pipes.begin(), record.live_pipes.end());
    }
    tools::readers_cancel(pipes);
    // A reader takes its pipe off the record when it lets go; one that does not within the limit
    // keeps its read, and the hand-off goes on.
    const auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        bool reading = false;
        {
            std::lock_guard guard(table.lock);
            for (const tools::JobRecord& record : table.records)
                reading = reading || (crossing(record) && !record.live_pipes.empty());
        }
        if (!reading || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        std::lock_guard guard(table.lock);
        // The counts once the readers let go: what they read last is in the log as well.
        for (const tools::JobRecord& record : table.records)
            for (session::HandoffJob& job : handed)
                if (job.id == record.id) {
                    job.total = record.output_total;
                    job.read = record.read_cursor;
                }
        std::erase_if(table.records, crossing);
    }
    tools::job_table_signal_change(table);
    return handed;
}

void handoff_typed_keep(app::AppState& state, console::InputDecoder& decoder, std::string_view bytes)
{
    console::input_feed_bytes(decoder, bytes);
    std::string typed;
    for (;;) {
        const console::InputEvent event = console::input_decode(decoder);
        if (event.kind == console::InputKind::Pending)
            break;
        if (event.kind == console::InputKind::Paste) {
            if (text::text_is_terminal_safe(event.text))
                typed += event.text;
            continue;
        }
        const console::KeyEvent& key = event.key;
        if (event.kind != console::InputKind::Key || key.code.tag() != console::KeyTag::Char ||
            (key.mods & ~console::MOD_SHIFT) != 0)
            continue;
        text::utf8_push(typed, key.code.ch());
    }
    if (!typed.empty())
        keys::input_insert_at_cursor(state, typed);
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
        ui.stash = input_expanded(state.stash->text, state.stash->chips);
        ui.stash_cursor = expanded_cursor(state.stash->text, *ui.stash, state.stash->cursor);
        for (const auto& [text, flag] : state.stash->extra_parts)
            ui.stash_files.emplace_back(text, flag != 0);
    }
    // The queue crosses only whole: a message with attachments cannot, so none does.
    const bool attached = std::any_of(state.queued_messages.begin(), state.queued_messages.end(),
                                      [](const app::QueuedMessage& message) { return !message.attachments.empty(); });
    if (!attached)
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
