#include "tools/fronts/ssh_tools.h"

#include "tools/dispatch/tool_context.h"
#include "tools/fronts/command_front.h"
#include "tools/fronts/job_output.h"
#include "tools/shell/result_text.h"
#include "platform/installed.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

platform::Installed<std::shared_ptr<SshClient>>& ssh_client_slot()
{
    static platform::Installed<std::shared_ptr<SshClient>> slot{std::make_shared<SshClient>()};
    return slot;
}

template <class T>
Result<T> ssh_no_client()
{
    return std::unexpected(Error::not_available("the ssh tools"));
}

std::string ssh_limit_text(const std::optional<CallLimit>& limit)
{
    if (!limit)
        return "none";
    if (limit->ms % 1000 != 0)
        return std::to_string(limit->ms) + " ms";
    return std::to_string(limit->ms / 1000) + " s";
}

void ssh_end_line(std::string& text)
{
    if (!text.empty() && !text.ends_with('\n'))
        text += '\n';
}

SshOptions ssh_read_options(const json::ToolArgs& args, const fs::path& working_dir)
{
    SshOptions options;
    if (const std::optional<std::string_view> key = json::tool_arg_string(args, "key"); key && !key->empty())
        options.identity = ssh_key_path(*key, working_dir);
    options.accept_new = json::tool_arg_bool(args, "accept_new").value_or(false);
    if (const std::optional<std::string_view> jump = json::tool_arg_string(args, "jump"))
        options.jump = std::string(*jump);
    return options;
}

std::optional<CallLimit> ssh_default_limit(const ToolContext& context)
{
    if (context.command_default_ms == 0)
        return std::nullopt;
    return CallLimit{context.command_default_ms};
}

} // namespace

Result<void> SshClient::hosts_check(const std::vector<std::string>&) { return ssh_no_client<void>(); }

Result<SshRunOutcome> SshClient::run(const std::string&, const std::string&, const SshStdin&, const SshOptions&,
                                     const RunLimit&, const std::string&, const CancelFlag&)
{
    return ssh_no_client<SshRunOutcome>();
}

Result<SshRunOutcome> SshClient::put(const fs::path&, const std::string&, const std::string&, const SshOptions&,
                                     std::optional<CallLimit>, const CancelFlag&)
{
    return ssh_no_client<SshRunOutcome>();
}

Result<SshRunOutcome> SshClient::get(const std::string&, const std::string&, const fs::path&, const SshOptions&,
                                     std::optional<CallLimit>, const CancelFlag&)
{
    return ssh_no_client<SshRunOutcome>();
}

Result<std::vector<SshConnectionClosed>> SshClient::close(std::optional<std::string_view>)
{
    return ssh_no_client<std::vector<SshConnectionClosed>>();
}

void ssh_client_install(std::shared_ptr<SshClient> client)
{
    ssh_client_slot().set(client ? std::move(client) : std::make_shared<SshClient>());
}

ToolOutcome ssh_run_result(const SshRunOutcome& run, std::optional<CallLimit> limit, ToolContext& context,
                           uint64_t budget)
{
    std::string text = run.output;
    if (run.job) {
        ssh_end_line(text);
        HandoffPollState state;
        const std::optional<CallLimit>& ran_into = run.job->limit.limit;
        const uint64_t ms = ran_into ? ran_into->ms : 0;
        text += background_handoff_text(state, limit_kind_of(run.job->limit.source), run.job->id,
                                        run.job->process_group, true, ms / 1000,
                                        static_cast<uint32_t>(ms % 1000) * 1'000'000);
        if (context.jobs)
            if (const std::optional<JobSnapshot> job = job_snapshot(*context.jobs, run.job->id); job && job->log_path)
                text += "\nlog: " + job->log_path->string();
        text = cap_keep_trailer(text, 0, budget, "ssh");
    } else if (run.cancelled) {
        text += '\n';
        text += tool_calls_cut(context) ? TEXT_CALL_CUT_FOR_WORDS : "the call was interrupted: the turn was cancelled";
    } else if (run.timed_out) {
        text += "\ntimeout " + ssh_limit_text(limit) + ": the output above is what came before";
    } else if (run.exit_code && *run.exit_code != 0) {
        ssh_end_line(text);
        text += "exit code " + std::to_string(*run.exit_code);
    } else if (!run.exit_code) {
        ssh_end_line(text);
        text += "the command was killed by a signal";
    }
    const bool is_error = !run.job && (run.cancelled || run.timed_out || !run.exit_code || *run.exit_code != 0);
    const size_t trailer_start = text.size();
    if (!run.extra.empty()) {
        ssh_end_line(text);
        text += run.extra;
    }
    const std::string_view reopened = "(the connection had gone and was reopened)";
    std::string note;
    if (run.job) {
        if (run.reopened)
            note = reopened;
    } else if (run.dropped) {
        note = "(the connection dropped while this ran: it may have run in part and was not repeated; the next call "
               "reconnects)";
    } else if ((run.cancelled || run.timed_out) && run.copy) {
        note = "(the copy was cut short: the file it was writing may be partial)";
    } else if (run.cancelled) {
        note = "(cancelled here only: the remote command was NOT stopped and may still be running on the host; stop "
               "it yourself with another ssh_run, e.g. `pkill`)";
    } else if (run.timed_out) {
        note = "(timed out here only: the remote command was NOT stopped and may still be running on the host; stop "
               "it yourself with another ssh_run, e.g. `pkill`)";
    } else if (run.reopened) {
        note = reopened;
    }
    if (!note.empty() && run.reopened && !run.job && !run.dropped && (run.cancelled || run.timed_out))
        note = std::string(reopened) + " " + note;
    if (!note.empty()) {
        ssh_end_line(text);
        text += note;
    }
    text = cap_keep_trailer(text, trailer_start, budget, "ssh");
    return is_error ? tool_error(std::move(text)) : tool_text(std::move(text));
}

ToolOutcome ssh_tool_run(ToolContext& context, std::string_view name, const json::ToolArgs& args)
{
    const std::shared_ptr<SshClient> client = ssh_client_slot().get();
    const uint64_t budget = context.output_budget;
    if (name == "ssh_close") {
        const std::optional<std::string_view> host = json::tool_arg_string(args, "host");
        Result<std::vector<SshConnectionClosed>> closed = client->close(host);
        if (!closed)
            return tool_error(closed.error().message());
        std::string shut;
        std::string left;
        for (const SshConnectionClosed& connection : *closed) {
            std::string& list = connection.parent_session ? left : shut;
            if (!list.empty())
                list += ", ";
            list += connection.host;
        }
        if (closed->empty())
            return tool_text("no kept connection was open");
        std::string text = shut.empty() ? std::string() : "closed: " + shut;
        if (!left.empty()) {
            if (!text.empty())
                text += '\n';
            text += "left open (a parent session's connection, not this one's to close): " + left;
        }
        return tool_text(std::move(text));
    }
    SshOptions options = ssh_read_options(args, context.working_dir);
    if (name == "ssh_put" || name == "ssh_get") {
        const std::optional<std::string_view> host = json::tool_arg_string(args, "host");
        if (!host)
            return tool_missing_argument("host");
        const std::optional<std::string_view> local = json::tool_arg_string(args, "local");
        if (!local)
            return tool_missing_argument("local");
        const std::optional<std::string_view> remote = json::tool_arg_string(args, "remote");
        if (!remote)
            return tool_missing_argument("remote");
        const fs::path local_path = context.working_dir / std::string(*local);
        const std::optional<CallLimit> limit = ssh_timeout(ssh_default_limit(context), args);
        Result<SshRunOutcome> copied =
            name == "ssh_put"
                ? client->put(local_path, std::string(*host), std::string(*remote), options, limit, context.cancel)
                : client->get(std::string(*host), std::string(*remote), local_path, options, limit, context.cancel);
        if (!copied)
            return tool_error(copied.error().message());
        return ssh_run_result(*copied, limit, context, budget);
    }
    // ssh_run
    std::optional<fs::path> stdin_file;
    if (const std::optional<std::string_view> file = json::tool_arg_string(args, "stdin_file"); file && !file->empty())
        stdin_file = context.working_dir / std::string(*file);
    const std::optional<std::string_view> stdin_text = json::tool_arg_string(args, "stdin");
    const std::optional<std::string_view> host = json::tool_arg_string(args, "host");
    const std::optional<std::string_view> command = json::tool_arg_string(args, "command");
    if (stdin_text && stdin_file)
        return tool_malformed("`stdin` and `stdin_file` are both given: a command has one stdin");
    if (!host)
        return tool_missing_argument("host");
    if (!command)
        return tool_missing_argument("command");
    const auto started = std::chrono::steady_clock::now();
    const RunLimit limit = ssh_run_timeout(ssh_default_limit(context), context.command_ceiling_ms, args);
    const std::string log_name = command_log_name(context);
    SshStdin input;
    if (stdin_text)
        input = std::string(*stdin_text);
    else if (stdin_file)
        input = *stdin_file;
    const std::vector<std::string> hosts = split_host_list(*host, ',');
    ToolOutcome outcome;
    if (hosts.size() == 1) {
        // One host on a fresh connection may go on as a background job of the session. (Several
        // hosts are answered together, so none of them is set aside alone.)
        if (std::optional<HandoffConfig> handoff =
                command_handoff_config(context, std::string(*command), std::make_shared<HandoffPollState>(),
                                       std::make_shared<std::atomic<bool>>(false)))
            options.job = std::make_shared<const HandoffConfig>(std::move(*handoff));
        Result<SshRunOutcome> ran =
            client->run(hosts.front(), std::string(*command), input, options, limit, log_name, context.cancel);
        outcome = ran ? ssh_run_result(*ran, limit.limit, context, budget) : tool_error(ran.error().message());
    } else {
        if (Result<void> checked = client->hosts_check(hosts); !checked)
            return tool_error(checked.error().message());
        uint64_t share = 0;
        if (budget != 0) {
            uint64_t framing = 0;
            for (const std::string& one : hosts)
                framing += one.size() + 8;
            share = std::max<uint64_t>(budget > framing ? (budget - framing) / hosts.size() : 0, 1);
        }
        options.host_share = uint32_t(hosts.size());
        // The hosts run at the same time, each on a thread of its own; results keep the list's order.
        std::vector<Result<SshRunOutcome>> results(hosts.size(), std::unexpected(Error::not_available("ssh")));
        {
            std::vector<std::thread> runs;
            runs.reserve(hosts.size());
            for (size_t i = 0; i < hosts.size(); ++i)
                runs.emplace_back([&, i]() {
                    results[i] = client->run(hosts[i], std::string(*command), input, options, limit, log_name,
                                             context.cancel);
                });
            for (std::thread& run : runs)
                run.join();
        }
        std::string text;
        bool any_error = false;
        for (size_t i = 0; i < hosts.size(); ++i) {
            const Result<SshRunOutcome>& ran = results[i];
            const ToolOutcome part = ran ? ssh_run_result(*ran, limit.limit, context, share) : tool_error(ran.error().message());
            any_error = any_error || part.is_error;
            ssh_end_line(text);
            text += "== " + hosts[i] + " ==\n" + part.text;
        }
        text = output_cap_head_tail(text, budget, "ssh", 1);
        outcome = any_error ? tool_error(std::move(text)) : tool_text(std::move(text));
    }
    const uint64_t wall_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    outcome.slept_ms = std::min(command_sleep_ms(*command), wall_ms);
    return outcome;
}

} // namespace quarnel::tools
