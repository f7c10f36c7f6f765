// tools/ssh/remote_jobs.cpp: the names, scripts and remote stop of ssh background jobs.
#include "tools/ssh/remote_jobs.h"

#include "platform/file_read.h"
#include "tools/ssh/child_command.h"
#include "tools/ssh/destination.h"
#include "tools/ssh/run_captured.h"

#include <atomic>

namespace quarnel::tools {

namespace {

constexpr std::string_view JOB_PREFIX = "quarnel_";

std::atomic<uint64_t>& ssh_job_counter()
{
    static std::atomic<uint64_t> counter{0};
    return counter;
}

bool word_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::string ssh_job_name(SshToolState& state)
{
    std::string run;
    for (char c : ssh_settings_get(state).run_id)
        if (word_char(c) && run.size() < 16)
            run += c;
    return std::string(JOB_PREFIX) + "job_" + run + "_" + std::to_string(++ssh_job_counter());
}

std::string ssh_job_script(std::string_view name, std::string_view command)
{
    std::string_view body = command;
    while (!body.empty() && body.back() == '\r')
        body.remove_suffix(1);
    size_t backslashes = 0;
    while (backslashes < body.size() && body[body.size() - 1 - backslashes] == '\\')
        ++backslashes;
    std::string script = "# " + std::string(name) + "\n";
    script += command;
    script += backslashes % 2 == 1 ? "\n\n" : "\n";
    script += "_c=$?; exit $_c";
    return script;
}

bool ssh_job_name_valid(std::string_view name)
{
    if (name.size() < 9 || name.size() > 64 || !name.starts_with(JOB_PREFIX))
        return false;
    for (char c : name)
        if (!word_char(c))
            return false;
    return true;
}

std::string ssh_remote_kill_script(std::string_view a, std::string_view b)
{
    const std::string kill_pass_term =
        "for _i in $_p; do _g=$(ps -o pgid= -p $_i 2>/dev/null | tr -d ' '); [ \"$_g\" = \"$_i\" ] && kill -TERM -- -$_i "
        "2>/dev/null || true; _k $_i TERM; done";
    std::string kill_pass_kill = kill_pass_term;
    for (size_t at = kill_pass_kill.find("TERM"); at != std::string::npos; at = kill_pass_kill.find("TERM", at))
        kill_pass_kill.replace(at, 4, "KILL");
    const std::string statements[] = {
        "_ps() { ps -eo pid=,args= 2>/dev/null || ps -o pid,args 2>/dev/null || ps w 2>/dev/null; }",
        "_pp() { ps -eo pid=,ppid= 2>/dev/null || ps -o pid,ppid 2>/dev/null; }",
        "_p=$(_ps | awk -v a='" + std::string(a) + "' -v b='" + std::string(b) +
            "' 'BEGIN{t=a b} $1 ~ /^[0-9]+$/ && index($0,t) && !/awk/ {print $1}')",
        "_k() { for _c in $(_pp | awk -v p=\"$1\" '$1 ~ /^[0-9]+$/ && $2==p {print $1}'); do _k $_c $2; done; kill -$2 $1 "
        "2>/dev/null || true; }",
        kill_pass_term,
        "[ -n \"$_p\" ] && sleep 0.2",
        kill_pass_kill,
        "exit 0",
    };
    std::string script;
    for (const std::string& statement : statements) {
        if (!script.empty())
            script += "; ";
        script += statement;
    }
    return script;
}

void ssh_remote_job_kill(const RemoteJobRecord& record)
{
    auto destination = ssh_destination_parse(record.destination);
    if (!destination || !ssh_job_name_valid(record.remote_tag))
        return;
    SshOptions options;
    options.accept_new = record.accept_new;
    options.jump = record.jump;
    if (record.key) {
        const Result<platform::EntryType> type = platform::followed_entry_type(*record.key);
        if (!type || *type != platform::EntryType::File)
            return;
        options.identity = *record.key;
    }
    const std::string_view name = record.remote_tag;
    const std::string script = ssh_remote_kill_script(JOB_PREFIX, name.substr(JOB_PREFIX.size()));
    SshToolState& state = ssh_tool_state();
    auto request = ssh_command_build(state, *destination, script, options, std::nullopt);
    if (!request)
        return;
    SshCallLimits limits;
    limits.time_limit = std::chrono::seconds(3);
    limits.output_cap = 4096;
    (void)ssh_run_captured(std::move(*request), SshStdinSource{}, limits);
}

} // namespace quarnel::tools
