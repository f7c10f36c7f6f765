/*
 * Keeps a bounded log of file reads and turns it into a prompt block naming the files that fit a
 * subagent's task. read_file_log_record stamps each read under the log's lock; read_files_brief
 * copies the entries under that lock, then filters, scores and sorts the copy without it. Matching
 * is by plain substring on lowercased text, with no regard to word boundaries. A few of the newest
 * files that match nothing fill the remaining room, so the block can appear without any match.
 */
#include "session/task/read_files_brief.h"

#include "text/ascii.h"
#include "text/utf8.h"

#include <algorithm>

namespace quarnel::session {

namespace {

constexpr size_t CANDIDATES = 40;
constexpr size_t LISTED = 12;
constexpr size_t UNMATCHED_MAX = 4;

// Shortens a path inside the working directory: with "/w/app/" the path "/w/app/src/a.cpp" becomes
// "src/a.cpp". The separator check keeps "/w/apple/x" whole, and a directory of "/" shortens
// nothing in an ordinary absolute path.
std::string display_path(std::string_view path, std::string_view working_dir)
{
    std::string dir(working_dir);
    while (dir.size() > 1 && dir.ends_with('/'))
        dir.pop_back();
    if (!dir.empty() && path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/')
        return text::utf8_lossy(path.substr(dir.size() + 1));
    return text::utf8_lossy(path);
}

std::string_view file_name_of(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty parts are skipped, so "a//b/" gives "a" and "b". The views point into `path`, whose text
// must outlive them.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start)
            out.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

// A scratch worktree's file is listed only when the prompt names it.
bool scratch_kept(std::string_view slash_path, std::string_view prompt)
{
    const bool scratch = slash_path.starts_with("target/scratch/") ||
                         slash_path.find("/target/scratch/") != std::string_view::npos ||
                         slash_path.find("/wt-") != std::string_view::npos;
    if (!scratch)
        return true;
    if (prompt.find(slash_path) != std::string_view::npos)
        return true;
    // The first part that starts with "wt-" or "deep-" decides alone: "target/scratch/wt-42/a.cpp"
    // is kept when the prompt contains "wt-42". A scratch path without such a part is dropped
    // unless the prompt holds the whole path.
    for (std::string_view part : components(slash_path))
        if ((part.starts_with("wt-") && part.size() >= 3) || (part.starts_with("deep-") && part.size() >= 5))
            return prompt.find(part) != std::string_view::npos;
    return false;
}

// Expects both texts lowercased. The strongest match wins: 4 for the whole path, 3 for the file
// name, 2 for its stem, 1 for any part of the path. For "session/task/task_batch.cpp", a prompt
// saying "fix task_batch" gives 2 and one saying "the session code" gives 1.
std::optional<int> score_of(std::string_view slash_path, std::string_view prompt)
{
    if (prompt.find(slash_path) != std::string_view::npos)
        return 4;
    const std::string_view name = file_name_of(slash_path);
    if (name.size() >= 4 && prompt.find(name) != std::string_view::npos)
        return 3;
    // The stem ends at the first dot, so "crew.test.cpp" gives "crew". Short stems and the listed
    // common words would match almost any prompt and are passed over.
    const std::string_view stem = name.substr(0, name.find('.'));
    if (stem.size() > 3 && stem != "tests" && stem != "test" && stem != "main" &&
        prompt.find(stem) != std::string_view::npos)
        return 2;
    for (std::string_view part : components(slash_path))
        if (part.size() >= 4 && part != "tests" && part != "crates" && part != "docs" &&
            prompt.find(part) != std::string_view::npos)
            return 1;
    return std::nullopt;
}

std::string span_text(const ReadSpan& span)
{
    switch (span.kind) {
    case ReadSpan::Kind::Whole:
        return {};
    case ReadSpan::Kind::Lines:
        return span.first == span.last ? ":" + std::to_string(span.first)
                                       : ":" + std::to_string(span.first) + "-" + std::to_string(span.last);
    case ReadSpan::Kind::Symbol:
        return "#" + span.name;
    }
    return {};
}

struct Candidate {
    std::string display;
    ReadSpan span;
    // Position in the newest-first order, 0 being the newest read; it breaks ties between equal
    // scores.
    size_t recency = 0;
    int score = 0;
};

} // namespace

void read_file_log_record(ReadFileLog& log, std::string path, ReadSpan span, uint8_t flag)
{
    std::lock_guard hold(log.lock);
    const uint64_t stamp = log.next_stamp++;
    // A repeated read replaces the span, so only the latest one is kept per path and flag. Entries
    // are updated in place, which means their order in the vector says nothing about age; only the
    // stamp does.
    for (ReadFileLog::Entry& entry : log.entries)
        if (entry.path == path && entry.flag == flag) {
            entry.span = std::move(span);
            entry.stamp = stamp;
            return;
        }
    // Only the newest reads ever reach a brief; the log keeps a bounded number of files.
    if (log.entries.size() >= READ_FILE_LOG_MAX)
        log.entries.erase(std::min_element(log.entries.begin(), log.entries.end(),
                                           [](const auto& a, const auto& b) { return a.stamp < b.stamp; }));
    log.entries.push_back({std::move(path), flag, std::move(span), stamp});
}

std::optional<std::string> read_files_brief(ReadFileLog& log, std::string_view working_dir, std::string_view prompt)
{
    std::vector<ReadFileLog::Entry> newest;
    {
        std::lock_guard hold(log.lock);
        newest = log.entries;
    }
    std::sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) { return a.stamp > b.stamp; });
    // The cut comes before the filters, so rules files and scratch files skipped below still use
    // up some of the 40 places.
    if (newest.size() > CANDIDATES)
        newest.resize(CANDIDATES);
    const std::string lowered_prompt = text::ascii_lower(prompt);
    std::vector<Candidate> matched;
    std::vector<Candidate> unmatched;
    for (size_t i = 0; i < newest.size(); ++i) {
        std::string display = display_path(newest[i].path, working_dir);
        const std::string name = text::ascii_lower(file_name_of(display));
        // The block's opening sentence tells the subagent that it already has the rules, so files
        // with these names are left out at any depth and in any letter case.
        if (name == "claude.md" || name == "agents.md")
            continue;
        // Matching works on this lowercased, forward-slash form, while the block shows the path as
        // it was.
        std::string slash = text::ascii_lower(display);
        std::replace(slash.begin(), slash.end(), '\\', '/');
        if (!scratch_kept(slash, lowered_prompt))
            continue;
        Candidate candidate{std::move(display), newest[i].span, i, 0};
        if (const std::optional<int> score = score_of(slash, lowered_prompt)) {
            candidate.score = *score;
            matched.push_back(std::move(candidate));
        } else if (unmatched.size() < UNMATCHED_MAX) {
            unmatched.push_back(std::move(candidate));
        }
    }
    std::stable_sort(matched.begin(), matched.end(), [](const Candidate& a, const Candidate& b) {
        return a.score != b.score ? a.score > b.score : a.recency < b.recency;
    });
    if (matched.size() > LISTED)
        matched.resize(LISTED);
    // Unmatched files only fill free places, newest first: after 10 matches, 2 of the 4 kept are
    // added; after 12, none.
    for (Candidate& candidate : unmatched)
        if (matched.size() < LISTED)
            matched.push_back(std::move(candidate));
    if (matched.empty())
        return std::nullopt;
    std::string block =
        "\n\n<context from=\"quarnel\">Your own and the project's rules (AGENTS.md) are already in your instructions: do "
        "not read them again. Nested AGENTS.md files below come attached when you work with files in their "
        "directories.";
    block += " Files the parent has read — start from them, do not search for them";
    // The notation is explained only when at least one listed file carries a range or a symbol.
    if (std::any_of(matched.begin(), matched.end(),
                    [](const Candidate& c) { return c.span.kind != ReadSpan::Kind::Whole; }))
        block += " (`:a-b` — the lines it read, `#name` — the definition; read those ranges/symbols instead of whole "
                 "files)";
    block += ":";
    for (const Candidate& candidate : matched)
        block += "\n- " + candidate.display + span_text(candidate.span);
    block += "</context>";
    return block;
}

} // namespace quarnel::session
