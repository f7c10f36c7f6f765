// The git errand's small actions behind the repository window: recent commits, one file's diff,
// one commit's view, staging and unstaging one path.
#include "tools/git/git_errand.h"

#include "text/utf8.h"

#include <utility>
#include <vector>

namespace quarnel::tools::git {

namespace {

constexpr size_t TEXT_VIEW_CAP = 262144;
constexpr size_t RECENT_LIMIT = 30;
// `%w(0,4,4)` indents the message body by four spaces, so it reads like git's own medium layout
// while the header lines stay at the left edge.
constexpr std::string_view SHOW_FORMAT = "--format=commit %H%nAuthor: %an <%ae>%nDate:   %ad%n%n%w(0,4,4)%B";

// Splits one `git log` record at the unit separators into hash, author, age and subject. The
// fourth field takes all that remains, so a separator inside a subject stays in it. A record cut
// short, such as "ab12" alone, gives the hash and three empty fields.
RecentCommit commit_row(std::string_view record)
{
    while (record.starts_with('\n'))
        record.remove_prefix(1);
    // Decoded before the split, so `rest` views this local string and each field has to be copied
    // out of it.
    const std::string decoded = text::utf8_lossy(record);
    std::string fields[4];
    std::string_view rest = decoded;
    for (size_t i = 0; i < 4; ++i) {
        const size_t cut = i == 3 ? std::string_view::npos : rest.find('\x1f');
        fields[i] = std::string(rest.substr(0, cut));
        if (cut == std::string_view::npos) {
            rest = {};
            if (i < 3) // a missing field stays empty
                break;
        } else {
            rest.remove_prefix(cut + 1);
        }
    }
    return {std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3])};
}

} // namespace

// Bounds a text for the view. The notice is added after the cut, so a shortened text can end
// slightly above the cap.
std::string text_view_cap(std::string text)
{
    if (text.size() <= TEXT_VIEW_CAP)
        return text;
    size_t cut = TEXT_VIEW_CAP;
    // Steps back out of a multi-byte character, since a cut inside one would leave invalid UTF-8
    // at the end.
    while (cut > 0 && !text::utf8_is_char_boundary(text, cut))
        --cut;
    // Prefers to end on a whole line. When the kept part is one single long line, the cut stays at
    // the character boundary.
    const size_t newline = std::string_view(text).substr(0, cut).rfind('\n');
    if (newline != std::string_view::npos)
        cut = newline + 1;
    text.resize(cut);
    text += "… the rest is cut: `git` in a shell shows it whole\n";
    return text;
}

// Posts a list in every case: a failed `git log`, as in a repository without commits, gives an
// empty one and no error text.
bool errand_recent_commits(GitErrand& errand)
{
    const RunResult ran = run_args(*errand.runner, errand.work_dir, "git",
                                   {"--no-optional-locks", "log", "-n30", "-z", "--format=%h%x1f%an%x1f%ar%x1f%s"});
    std::vector<RecentCommit> commits;
    std::string_view rest = ran.ok ? std::string_view(ran.out) : std::string_view{};
    for (size_t records = 0; !rest.empty() && records < RECENT_LIMIT; ++records) {
        const size_t end = rest.find('\0');
        RecentCommit row = commit_row(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (!row.hash.empty())
            commits.push_back(std::move(row));
    }
    return errand.report_sink(RecentCommitsReport{std::move(commits)});
}

// The exit status is not consulted here: `--no-index` implies `--exit-code`, so git ends with 1
// just because the files differ.
bool errand_file_diff(GitErrand& errand, const JobFileDiff& job)
{
    std::vector<std::string> args;
    std::string_view side;
    switch (job.side) {
    case DiffSide::Staged:
        args = {"--no-optional-locks", "diff", "--no-color", "--no-ext-diff", "--cached", "-U3", "--", job.path};
        side = "staged";
        break;
    case DiffSide::Changed:
        args = {"--no-optional-locks", "diff", "--no-color", "--no-ext-diff", "-U3", "--", job.path};
        side = "changed";
        break;
    case DiffSide::Untracked:
        // An untracked file is in neither the index nor HEAD, so it is compared with the null
        // device and shows up as wholly added.
        args = {"--no-optional-locks", "diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null",
                job.path};
        side = "untracked";
        break;
    }
    const RunResult ran = errand.runner->run(errand.work_dir, "git", args);
    std::string body = text_view_cap(text::utf8_lossy(ran.out));
    if (body.empty())
        body = ran.err.empty() ? std::string("no difference") : ran.err;
    return errand.report_sink(TextViewReport{job.path + " · " + std::string(side), std::move(body), false});
}

bool errand_show_commit(GitErrand& errand, const JobShowCommit& job)
{
    // The closing `--` makes git read the id as a revision, even where a file has the same name.
    const std::vector<std::string> args = {"--no-optional-locks", "show", "--no-color", "--no-ext-diff", "--stat", "-p",
                                           std::string(SHOW_FORMAT), job.id, "--"};
    const RunResult ran = errand.runner->run(errand.work_dir, "git", args);
    std::string body = ran.ok ? text_view_cap(text::utf8_lossy(ran.out)) : ran.err;
    return errand.report_sink(TextViewReport{"commit " + job.id, std::move(body), false});
}

// Stages with `git add` or takes back with `git restore --staged`, which resets the index entry
// and leaves the file on disk alone.
bool errand_stage(GitErrand& errand, const std::string& path, bool stage)
{
    const std::vector<std::string> args = stage ? std::vector<std::string>{"add", "--", path}
                                                : std::vector<std::string>{"restore", "--staged", "--", path};
    const RunResult ran = errand.runner->run_for_change(errand.work_dir, "git", args);
    // A git failure is reported but does not end the action: the status is still read again, so
    // the window shows the real state. Only a sink that returns false stops it here.
    if (!ran.ok && !errand.report_sink(GitErrorReport{"git " + args[0] + ": " + ran.err}))
        return false;
    return git_status_refresh(errand);
}

} // namespace quarnel::tools::git
