/*
 * Executes the steps of a ship action through the ProcessRunner and condenses the result into a
 * ShipOutcome. For a commit it first reads the status and refuses if staged_outside finds paths
 * the action does not name. The steps then run in order while their output gathers in a log, and
 * the first failure picks the message and ends the run. After success a commit is read back with
 * git log for its summary, and the other kinds get their sentence from success_message.
 */
#include "tools/git/ship_run.h"

#include "text/packed_texts.h"
#include "tools/git/output_shaping.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::tools::git {

namespace {

std::string decoded_trimmed(std::string_view bytes)
{
    return std::string(text::trim_unicode_white_space(text::utf8_lossy(bytes)));
}

std::string first_address(std::string_view out)
{
    const std::string decoded = text::utf8_lossy(out);
    for (std::string_view line : text::split_lines(decoded)) {
        line = text::trim_unicode_white_space(line);
        if (line.size() >= 8 && line.starts_with("https://") && line.find(' ') == std::string_view::npos)
            return std::string(line);
    }
    return {};
}

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

std::string success_message(const ShipAction& action, const std::string& url)
{
    // The commit case returns an empty text because ship_run leaves with commit_summary before it
    // gets here.
    return std::visit(
        ShipVisit{
            [](const ShipCommit&) { return std::string(); },
            [](const ShipPush& a) { return "pushed " + a.upstream.branch + " to " + a.upstream.remote; },
            [&](const ShipPullRequest& a) {
                return url.empty() ? "the pull request of " + a.head + " into " + a.base + " is made"
                                   : "the pull request is made: " + url;
            },
            [](const ShipComment& a) { return "the comment is on pull request #" + std::to_string(a.number); },
            [](const ShipReply& a) { return "the reply is on the thread at " + a.at; },
            [](const ShipReRun& a) {
                return "the failed jobs of " + std::to_string(a.runs.size()) + " run" + plural(a.runs.size()) +
                       " are started again";
            },
            [](const ShipMerge& a) {
                // Indexed by the numeric value of MergeMethod, so the words must keep the order of
                // its enumerators.
                static constexpr auto WORDS = text::pack_texts([] {
                    return std::to_array<std::string_view>({"merge", "squash", "rebase"});
                });
                const std::string word(WORDS[size_t(a.method)]);
                return a.auto_merge ? "pull request #" + std::to_string(a.number) + " merges (" + word + ") once GitHub allows"
                                    : "pull request #" + std::to_string(a.number) + " is merged (" + word + ")";
            },
            [](const ShipBranch& a) { return "on branch " + a.name; },
        },
        action);
}

} // namespace

std::string first_line(std::string_view text)
{
    for (std::string_view line : text::split_lines_trim_cr(text)) {
        line = text::trim_unicode_white_space(line);
        if (!line.empty())
            return std::string(line);
    }
    return {};
}

std::string commit_summary(const CommitInfo& commit)
{
    std::string short_id = commit.sha;
    // Cuts the id to seven bytes, but only where that does not split a character; a shorter id is
    // kept whole. The exact length of 7 needs no boundary test, as nothing is cut.
    if (commit.sha.size() == 7 || (commit.sha.size() > 7 && text::utf8_is_char_boundary(commit.sha, 7)))
        short_id = commit.sha.substr(0, 7);
    std::string out = "committed " + short_id;
    if (!commit.subject.empty())
        out += " " + commit.subject;
    out += " (" + std::to_string(commit.files.size()) + " file" + plural(commit.files.size()) + ")";
    return out;
}

std::vector<std::string> staged_outside(std::span<const StatusEntry> entries, std::span<const std::string> add,
                                        std::span<const std::string> staged)
{
    std::vector<std::string> paths;
    // An index letter of '.' means that nothing is staged for the path. Untracked and unmerged
    // entries are passed over by their kind. A renamed entry is compared by its new path, not by
    // its from_path.
    for (const StatusEntry& entry : entries)
        if (entry.kind == EntryKind::Changed && entry.x != '.' && std::ranges::find(add, entry.path) == add.end() &&
            std::ranges::find(staged, entry.path) == staged.end())
            paths.push_back(entry.path);
    return paths;
}

ShipOutcome ship_run(const ProcessRunner& runner, const std::filesystem::path& dir, const ShipAction& action)
{
    ShipOutcome outcome;
    outcome.label = ship_label(action);
    outcome.pr = ship_pr_number(action);
    const ShipCommit* commit = std::get_if<ShipCommit>(&action);

    if (commit) {
        // A guard against changes somebody staged after the commit was shown.
        const RunResult status = runner.run(dir, "git", status_args());
        // Without a readable status the guard cannot decide, so nothing is staged or committed.
        if (!status.ok) {
            outcome.message = "git status: " + first_line(status.err);
            return outcome;
        }
        const StatusSnapshot snapshot = status_read(status.out);
        const std::vector<std::string> outside = staged_outside(snapshot.entries, commit->add, commit->staged);
        if (!outside.empty()) {
            // Names one path and counts the others: three paths give "a.txt and 2 more".
            const std::string more = outside.size() == 1 ? "" : " and " + std::to_string(outside.size() - 1) + " more";
            outcome.message = "nothing was committed: " + outside.front() + more +
                              " was staged since the commit was shown — commit again";
            return outcome;
        }
    }

    std::string log;
    // The loop holds the freshly built list, so the edits to step.args below affect this run only
    // and never the action or its preview.
    for (ShipStep& step : ship_steps(action)) {
        // The paths to add are the status's, written from the repository's top, while git runs in
        // the session's folder, which may lie below it; and each is a name, never a pattern.
        if (commit && step.program == "git" && !step.args.empty() && step.args.front() == "add")
            for (size_t i = 2; i < step.args.size(); ++i)
                step.args[i] = ":(top,literal)" + step.args[i];
        const RunResult ran = runner.run_for_change(dir, step.program, step.args);
        if (std::string out = decoded_trimmed(ran.out); !out.empty())
            log += out + "\n";
        if (std::string err = std::string(text::trim_unicode_white_space(ran.err)); !err.empty())
            log += err + "\n";
        // Steps that already ran are not undone. If the second of three re-runs fails, the first
        // stays started and the third is not tried; if gh fails after a push, the branch stays
        // pushed.
        if (!ran.ok) {
            // The reason is looked for in standard error, then in standard output, and last
            // replaced by a fixed sentence, so the message always carries some detail.
            std::string detail = first_line(ran.err);
            if (detail.empty())
                detail = first_line(text::utf8_lossy(ran.out));
            if (detail.empty())
                detail = step.program + " " + (step.args.empty() ? std::string() : step.args.front()) +
                         " failed and said nothing";
            // The first argument tells the two commit steps apart, since a failed add leaves
            // nothing committed while a failed commit leaves the files staged. For a pull request,
            // a failing git step can only be the push that goes first.
            const std::string_view first_arg = step.args.empty() ? std::string_view() : std::string_view(step.args.front());
            if (commit)
                outcome.message = (first_arg == "commit"
                                       ? std::string("the commit did not come off (a hook, or git, said no; the files stay staged)")
                                       : std::string("git add failed: nothing was committed")) +
                                  ": " + detail;
            else if (std::holds_alternative<ShipPullRequest>(action) && step.program == "git")
                outcome.message = "the push failed: no pull request was made: " + detail;
            else
                outcome.message = std::string(outcome.label) + " failed: " + detail;
            outcome.transcript = tail_lines(log);
            return outcome;
        }
        // Only standard output of gh steps is searched, and the first address found is kept even
        // if a later step prints another.
        if (step.program == "gh" && outcome.url.empty())
            outcome.url = first_address(ran.out);
    }
    // Set before the git log below: the commit exists by then, so a failing log only leaves the id
    // and subject empty and does not turn the outcome into a failure.
    outcome.ok = true;

    if (commit) {
        // %H and %s are separated by a newline, so the first line is the full id and the second
        // the subject.
        static const std::vector<std::string> LOG_ARGS = {"log", "-1", "--format=%H%n%s"};
        const RunResult logged = runner.run(dir, "git", LOG_ARGS);
        const std::string decoded = text::utf8_lossy(logged.out);
        const std::vector<std::string_view> lines = text::split_lines(decoded);
        CommitInfo info;
        if (!lines.empty())
            info.sha = text::trim_unicode_white_space(lines[0]);
        if (lines.size() > 1)
            info.subject = text::trim_unicode_white_space(lines[1]);
        // The file list comes from the action and not from git, so the count in the summary is
        // that of the paths the action named.
        info.files = commit->add;
        info.files.insert(info.files.end(), commit->staged.begin(), commit->staged.end());
        outcome.message = commit_summary(info);
        outcome.commit = std::move(info);
        outcome.transcript = tail_lines(text::trim_unicode_white_space(log));
        return outcome;
    }
    outcome.message = success_message(action, outcome.url);
    return outcome;
}

} // namespace quarnel::tools::git
