// tools/linear/branches.cpp: branch keys, `git switch` to an issue's branch, the browser, `start`.
#include "tools/linear/branches.h"

#include <filesystem>

#include "ai/http/url_check.h"
#include "json/writer.h"
#include "platform/child_process.h"
#include "platform/child_spawn.h"
#include "platform/open_url.h"
#include "platform/spawn_signals.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/linear/mutations.h"
#include "tools/linear/queries.h"
#include "tools/shell/runner.h"

namespace quarnel::tools::linear {

namespace {

// The time linear_git allows one git run. Its callers block until git ends, so a hook or lock that
// hangs needs a bound.
constexpr uint64_t GIT_WAIT_SECONDS = 60;
constexpr uint64_t GIT_CAPTURE_CAP = 65536;

Error branch_failure(std::string text) { return Error::invalid(std::move(text)); }

// Copies this process's environment, leaves out an existing GIT_TERMINAL_PROMPT entry and adds its
// own. Appending without the filter could leave two entries of that name, and which one git reads
// would then be uncertain.
std::vector<std::string> branch_git_environment()
{
    std::vector<std::string> env;
    for (std::string& entry : platform::process_environment())
        if (!entry.starts_with("GIT_TERMINAL_PROMPT="))
            env.push_back(std::move(entry));
    // With 0 git fails instead of asking for a user name or password on the terminal, a question
    // the captured run could not answer.
    env.push_back("GIT_TERMINAL_PROMPT=0");
    return env;
}

} // namespace

Result<LinearGitRun> linear_git(const std::string& directory, std::vector<std::string> args)
{
    const std::optional<std::string> program = platform::spawn_program_path("git");
    if (!program)
        return std::unexpected(branch_failure("git is not on PATH"));
    platform::SpawnRequest request;
    request.program = *program;
    request.args = std::move(args);
    request.env = branch_git_environment();
    request.working_dir = directory;
    auto child = platform::spawn_child_piped(request);
    if (!child)
        return std::unexpected(child.error());
    RunLimits limits;
    limits.time_limit_secs = GIT_WAIT_SECONDS;
    limits.capture_cap = GIT_CAPTURE_CAP;
    // The callback answers false each time, so no caller can cancel a git run; the limits above
    // are what bounds it.
    auto ran = child_run_captured(std::move(*child), limits, [] { return false; }, std::nullopt);
    if (!ran)
        return std::unexpected(ran.error());
    // A run that ended without an exit code becomes -1. Callers compare the status with 0, so such
    // a run counts as a failure and not as a success.
    return LinearGitRun{ran->exit_code.value_or(-1), std::move(ran->stdout_text), std::move(ran->stderr_text)};
}

namespace {

std::string branch_current_directory()
{
    // The error_code form does not throw when the directory was removed under the process. The
    // empty text returned then makes linear_issue_arg_or_branch skip git.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    return error ? std::string() : here.string();
}

bool branch_has_control(std::string_view text)
{
    // The byte is read as unsigned on purpose: as a signed char, UTF-8 bytes from 0x80 up would be
    // negative, fall below 0x20 and count as controls.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

std::optional<std::string> linear_branch_name_key(std::string_view branch)
{
    size_t at = 0;
    while (at < branch.size()) {
        // A key may start only at the beginning of an alphanumeric run. In `2eng-5` the letters
        // follow a digit, so that name holds no key.
        const bool starts = text::is_ascii_letter(branch[at])
            && (at == 0 || !(text::is_ascii_alnum(branch[at - 1])));
        if (!starts) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < branch.size() && (text::is_ascii_alnum(branch[end])))
            ++end;
        const size_t run = end - at;
        // The part before the dash has 2 to 6 letters or digits, and a digit must follow the dash.
        // For `feature/eng-123-fix`, `feature` is too long at 7, then `eng` fits and gives
        // ENG-123. The length test on end + 1 comes first so that both later reads stay inside the
        // text.
        if (run >= 2 && run <= 6 && end + 1 < branch.size() && branch[end] == '-' && text::is_ascii_digit(branch[end + 1])) {
            size_t digits = end + 1;
            while (digits < branch.size() && text::is_ascii_digit(branch[digits]))
                ++digits;
            std::string key(branch.substr(at, run));
            for (char& c : key)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
            // The digits are copied as text, so leading zeros stay: `eng-007` gives ENG-007. The
            // first match wins, so `fix-2-eng-7` gives FIX-2.
            return key + "-" + std::string(branch.substr(end + 1, digits - end - 1));
        }
        // Jumps past the whole run that did not fit; its later characters could not start a key
        // anyway.
        at = end;
    }
    return std::nullopt;
}

std::optional<std::string> git_branch_issue_key(const std::string& directory)
{
    // With a detached HEAD git prints the word HEAD, which holds no key, so that case ends as none
    // without a test of its own.
    auto ran = linear_git(directory, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (!ran || ran->status != 0)
        return std::nullopt;
    return linear_branch_name_key(text::trim_unicode_white_space(ran->out));
}

Result<std::string> linear_issue_arg_or_branch(std::string_view verb, const std::vector<std::string>& words)
{
    // The word is passed on unchecked, and further words are ignored here.
    if (!words.empty())
        return words.front();
    const std::string here = branch_current_directory();
    if (!here.empty())
        if (std::optional<std::string> key = git_branch_issue_key(here))
            return std::move(*key);
    return std::unexpected(branch_failure(state::translate_filled(
        "{} takes an issue: quarnel linear {} ENG-123 (the current branch names none)", {verb, verb})));
}

std::string git_not_run_error(std::string_view reason)
{
    return state::translate_filled("git did not run: {}", {reason});
}

Result<void> linear_branch_name_check(std::string_view branch, const std::string& directory)
{
    const std::string name(branch);
    // These two tests come before git sees the name: a leading dash would be read as an option,
    // and control characters could garble the lines that print the name.
    bool taken = !name.starts_with("-") && !branch_has_control(name);
    if (taken) {
        auto ran = linear_git(directory, {"check-ref-format", "--branch", name});
        if (!ran)
            return std::unexpected(branch_failure(git_not_run_error(ran.error().message())));
        // git expands `@{-N}` and `@` to another branch and says yes: the name must be its own.
        std::string_view printed = ran->out;
        // Takes off just the newline git adds. A wider trim could hide a difference that the exact
        // comparison below must see.
        if (printed.ends_with('\n'))
            printed.remove_suffix(1);
        taken = ran->status == 0 && printed == name;
    }
    if (!taken)
        return std::unexpected(
            branch_failure(state::translate_filled("Linear's branch name `{}` is not a git branch name", {name})));
    return {};
}

Result<std::string> git_switch_to_issue_branch(const LinearIssueDetail& issue, std::optional<std::string> directory)
{
    const std::string& branch = issue.branch_name;
    if (branch.empty())
        return std::unexpected(
            branch_failure(state::translate_filled("Linear names no branch for {}", {issue.issue.identifier})));
    // An empty text stands for the current directory in linear_git.
    const std::string dir = directory.value_or(std::string());
    // The check must come before the commands below, which put the branch name among git's
    // arguments.
    auto checked = linear_branch_name_check(branch, dir);
    if (!checked)
        return std::unexpected(checked.error());
    // The full refs/heads/ path asks for a local branch, so a tag of the same name does not count
    // as one. If this run cannot start, the branch is taken as new and the switch below reports
    // the trouble.
    auto exists = linear_git(dir, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
    const bool existing = exists && exists->status == 0;
    // The two forms are not interchangeable: `--create` fails on a branch that exists. A new
    // branch starts at the commit checked out now.
    auto switched = existing ? linear_git(dir, {"switch", branch}) : linear_git(dir, {"switch", "--create", branch});
    if (!switched)
        return std::unexpected(branch_failure(git_not_run_error(switched.error().message())));
    // git's own words are passed on, for example about local changes that block the switch. They
    // may not be valid UTF-8, hence the lossy conversion before the trim.
    if (switched->status != 0)
        return std::unexpected(branch_failure(state::translate_filled(
            "git switch refused: {}", {text::trim_unicode_white_space(text::utf8_lossy(switched->err))})));
    return state::translate_filled(existing ? "switched to {} ({})" : "made and switched to {} ({})",
                                   {branch, issue.issue.identifier});
}

Result<std::string> linear_issue_url_for(LinearClient& client, std::string_view text)
{
    // A web address is returned without a request to Linear, so text typed by the user can come
    // back as it is; linear_issue_open tests the result before it reaches the opener.
    if (text.starts_with("https://") || text.starts_with("http://"))
        return std::string(text);
    auto issue = linear_issue_read(client, text, nullptr);
    if (!issue)
        return std::unexpected(issue.error());
    return issue->issue.url;
}

Result<std::string> linear_issue_open(LinearClient& client, const std::vector<std::string>& words)
{
    auto reference = linear_issue_arg_or_branch("open", words);
    if (!reference)
        return std::unexpected(reference.error());
    auto url = linear_issue_url_for(client, *reference);
    if (!url)
        return std::unexpected(url.error());
    // The opener gets one web address and nothing that a terminal or a program could read otherwise.
    if (!ai::http::url_is_secure_or_loopback(*url) || branch_has_control(*url))
        return *url;
    if (platform::open_url_in_browser(*url))
        return state::translate_filled("opened {}", {*url});
    // A browser that did not open is no error: the caller gets the bare address to show instead.
    return *url;
}

Result<bool> linear_state_type_startable(std::string_view state_type)
{
    // Compared without regard to ASCII case, while the refusal below quotes the type as it was
    // received.
    const std::string type = text::ascii_lower(state_type);
    if (type == "triage" || type == "backlog" || type == "unstarted")
        return true;
    if (type == "canceled" || type == "completed")
        return std::unexpected(branch_failure("linear: the issue is " + std::string(state_type)
                                              + "; `start` does not reopen it — `linear state ID started` does"));
    // Reached for `started` and for types not listed above. This is a quiet no, which
    // linear_issue_start turns into an empty result, unlike the refusal for a closed issue.
    return false;
}

Result<std::optional<LinearIssue>> linear_issue_start(LinearClient& client, const LinearIssueDetail& issue)
{
    // Judged by the state in the record passed in, which is not read again here, so pass a freshly
    // read issue.
    auto startable = linear_state_type_startable(issue.issue.state_type);
    if (!startable)
        return std::unexpected(startable.error());
    if (!*startable)
        return std::optional<LinearIssue>{};
    auto states = linear_team_states(client, issue.team_id, nullptr);
    if (!states)
        return std::unexpected(states.error());
    // The first match in the order of the list wins when a team has several started states.
    for (const LinearWorkflowState& state : *states) {
        if (!text::ascii_equal_nocase(state.type, "started"))
            continue;
        // The update carries the state id alone, as in {"stateId":"..."}, so no other field of the
        // issue is named in it.
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "stateId");
        json::jsonw_string(w, state.id);
        json::jsonw_end_object(w);
        auto updated = linear_issue_update_send(client, issue.issue.identifier, w.buffer, nullptr);
        if (!updated)
            return std::unexpected(updated.error());
        return std::optional<LinearIssue>(std::move(*updated));
    }
    return std::unexpected(branch_failure("linear: team " + issue.team_key + " has no state of the `started` kind"));
}

} // namespace quarnel::tools::linear
