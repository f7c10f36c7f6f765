/*
 * Runs the grep and find tools: each reads its arguments, settles the place to search, asks the
 * code index first and falls back to a walk of the disk when the index gives no answer. Both
 * sources fill the same result type, so the formatting does not depend on which one answered; a
 * walk made although an index is present adds a note with its reason. Grep then drops matches in
 * files under a deny rule, groups the rest by file and prints lines, paths or counts.
 */
#include "tools/search/search_tools.h"

#include "agent/repo_probe.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "state/walk/project_walker.h"
#include "text/lines.h"
#include "text/white_space.h"
#include "tools/dispatch/code_index_sync.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/files/output_caps.h"
#include "tools/fsutil/file_names.h"
#include "tools/fsutil/judged_open.h"
#include "tools/index/service.h"
#include "tools/search/index_search.h"
#include "tools/search/search_walk.h"
#include "tools/shell/output_capture.h"

#include <algorithm>
#include <map>
#include <set>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t DEFAULT_LIMIT = 100;
// Caps the matches collected for the files and count forms, where limit counts files and so cannot
// serve as the cap on matches.
constexpr uint64_t LISTING_MATCH_CAP = 20'000;
constexpr int64_t CONTEXT_MAX = 20;

constexpr std::string_view REASON_SINGLE_FILE =
    "the path is a single file, and the walk of one file is cheaper than the index";
constexpr std::string_view REASON_OUTSIDE = "the path stands outside the index's tree, whose files are not in it";
constexpr std::string_view REASON_COULD_NOT =
    "the index could not answer this one — a pattern with no three bytes in a row to look by, an empty directory, "
    "or a build under way — and the walk did";

enum class GrepForm { Lines, Files, Count };

// Zero and negative limits count as not given: -5 gives 100. The sign is tested before the cast,
// which would turn -5 into a huge unsigned number.
uint64_t limit_argument(const json::ToolArgs& args)
{
    const std::optional<int64_t> limit = json::tool_arg_integer(args, "limit");
    return limit && *limit > 0 ? uint64_t(*limit) : DEFAULT_LIMIT;
}

fs::path resolve(const ToolContext& context, std::string_view path)
{
    const fs::path given(path);
    return given.is_absolute() ? given : context.working_dir / given;
}

bool names_regular_file(const fs::path& path)
{
    const Result<platform::EntryType> type = platform::followed_entry_type(path);
    return type && *type == platform::EntryType::File;
}

// Why the walk answered, in the order the reasons are taken.
std::string walk_note(const ToolContext& context, const fs::path& resolved)
{
    // Without an index there is nothing the walk stood in for, so no note is given.
    if (!context.code_index)
        return {};
    if (names_regular_file(resolved))
        return walk_note_text(REASON_SINGLE_FILE);
    if (!relative_dir_prefix(context.code_index->project_root, resolved.lexically_normal()))
        return walk_note_text(REASON_OUTSIDE);
    return walk_note_text(REASON_COULD_NOT);
}

// The matches of one file: [begin, end) of the match list.
struct FileGroup {
    // Both are indices into the match list; end is one past the last match, so end - begin is the
    // file's match count.
    size_t begin;
    size_t end;
};

// Starts a new group whenever the path changes, so it needs the matches of one file to stand next
// to each other; a file that came back later would get a second group. Paths a, a, b give {0, 2}
// and {2, 3}.
std::vector<FileGroup> group_by_file(const std::vector<GrepMatch>& matches)
{
    std::vector<FileGroup> groups;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (groups.empty() || matches[groups.back().begin].path != matches[i].path)
            groups.push_back({i, i + 1});
        else
            groups.back().end = i + 1;
    }
    return groups;
}

void append_match_line(std::string& answer, const GrepMatch& match)
{
    answer += match.path;
    answer += ':';
    answer += std::to_string(match.line);
    answer += ':';
    answer += match.text;
    answer += '\n';
}

// The definitions that enclose the file's match lines, as "  in: fn name 3-9, ..." and a line feed.
void append_definition_line(std::string& answer, const std::string& display_path, const fs::path& file,
                            const std::vector<uint64_t>& match_lines)
{
    // The readers exist only once they have been installed, and each of the three functions is
    // needed below. The test for empty match_lines also matters to max_element, whose result is
    // dereferenced.
    const DefinitionReader* reader = definition_reader();
    if (!reader || !reader->language_from_path || !reader->definitions_until || !reader->definition_end_lines ||
        match_lines.empty())
        return;
    const uint8_t language = reader->language_from_path(display_path);
    if (language == 0)
        return;
    const std::optional<std::string> text = text_file_read(file);
    if (!text)
        return;
    struct Found {
        TextDefinition def;
        uint64_t end = 0;
        bool marked = false;
    };
    std::vector<Found> found;
    // Definitions that start after the last match cannot enclose one, so the reader is asked for
    // none beyond it.
    const uint64_t last_match = *std::max_element(match_lines.begin(), match_lines.end());
    std::vector<TextDefinition> defs = reader->definitions_until(language, *text, last_match);
    // Must run before the loop below moves the definitions out of defs.
    const std::vector<uint64_t> ends = reader->definition_end_lines(language, *text, defs);
    for (size_t i = 0; i < defs.size(); ++i) {
        // A definition without a reported end is taken to end on its own first line.
        const uint64_t end = i < ends.size() ? ends[i] : defs[i].line;
        found.push_back({std::move(defs[i]), end});
    }
    for (uint64_t m : match_lines) {
        // Goes backwards so that the innermost definition wins: the one that starts last at or
        // before the match and is still open there. With a class on 1-50 and a method on 10-20, a
        // match on 15 marks the method; a match on 30 passes the method, which has ended, and
        // marks the class.
        for (size_t i = found.size(); i-- > 0;) {
            Found& def = found[i];
            if (def.def.line > m)
                continue;
            if (def.end >= m) {
                def.marked = true;
                break;
            }
        }
    }
    bool first = true;
    for (const Found& def : found) {
        if (!def.marked)
            continue;
        answer += first ? "  in: " : ", ";
        first = false;
        answer += definition_kind_word(def.def.kind);
        answer += ' ';
        answer += def.def.name;
        answer += ' ';
        answer += std::to_string(def.def.line);
        answer += '-';
        answer += std::to_string(def.end);
    }
    if (!first)
        answer += '\n';
}

// One file's matches with `context` lines around each.
void append_with_context(std::string& answer, const std::vector<GrepMatch>& matches, FileGroup group,
                         const fs::path& file, uint64_t context)
{
    if (!answer.empty() && !answer.ends_with("--\n"))
        answer += "--\n";
    const std::optional<std::string> text = text_file_read(file);
    // With the text unreadable there are no neighbouring lines to show, so the recorded matches
    // are printed alone.
    if (!text) {
        for (size_t i = group.begin; i < group.end; ++i)
            append_match_line(answer, matches[i]);
        return;
    }
    std::set<uint64_t> match_lines;
    for (size_t i = group.begin; i < group.end; ++i)
        match_lines.insert(matches[i].line);
    const std::string& path = matches[group.begin].path;
    const std::vector<std::string_view> lines = text::split_lines(*text);
    bool printed_before = false;
    bool previous_printed = false;
    for (uint64_t n = 1; n <= lines.size(); ++n) {
        const uint64_t low = n > context ? n - context : 1;
        const auto near = match_lines.lower_bound(low);
        const bool printed = near != match_lines.end() && *near <= n + context;
        if (printed) {
            if (printed_before && !previous_printed)
                answer += "--\n";
            const char separator = match_lines.contains(n) ? ':' : '-';
            answer += path;
            answer += separator;
            answer += std::to_string(n);
            answer += separator;
            answer += line_for_display(lines[n - 1], 0);
            answer += '\n';
            printed_before = true;
        }
        previous_printed = printed;
    }
}

// The files left unsearched for their size: "not searched, larger than the 8.0 MiB a search
// reads: big.log (9.4 MiB), …"; empty when there were none.
std::string too_large_text(const std::vector<GrepSkipped>& skipped)
{
    // At most five files are named and the rest counted: seven skipped files give five names and
    // ", and 2 more".
    constexpr size_t NAMED = 5;
    if (skipped.empty())
        return {};
    std::string text = "not searched, larger than the " + output_size_text(SEARCH_FILE_MAX) + " a search reads: ";
    for (size_t i = 0; i < skipped.size() && i < NAMED; ++i) {
        if (i > 0)
            text += ", ";
        text += skipped[i].path + " (" + output_size_text(skipped[i].size) + ")";
    }
    if (skipped.size() > NAMED)
        text += ", and " + std::to_string(skipped.size() - NAMED) + " more";
    return text + (skipped.size() == 1 ? " — read it in parts with read, or run grep over it with bash"
                                        : " — read them in parts with read, or run grep over them with bash");
}

// The entries the walk passed over for their names: "not looked at: 1 file or folder whose name
// is not valid UTF-8 — reach it with bash"; empty when there were none.
std::string names_not_utf8_text(uint64_t count)
{
    if (count == 0)
        return {};
    return "not looked at: " + std::to_string(count) +
           (count == 1 ? " file or folder whose name is not valid UTF-8 \xe2\x80\x94 reach it with bash"
                       : " files or folders whose names are not valid UTF-8 \xe2\x80\x94 reach them with bash");
}

} // namespace

std::string walk_note_text(std::string_view reason)
{
    std::string note = "(the walk answered: ";
    note += reason;
    note += ')';
    return note;
}

namespace {

// Drops the matches in files a deny rule walls off from reading, and names those files with
// their rules; empty when none was dropped.
std::string drop_walled_off(const ToolContext& context, GrepSearch& search, const fs::path& resolved)
{
    if (!context.judged_paths || search.matches.empty())
        return {};
    // When one file was searched, resolved is that file itself, and joining match.path to it would
    // point below a file.
    const bool single_file = names_regular_file(resolved);
    std::vector<std::string> walled;
    std::optional<std::string> last_path;
    std::optional<std::string> rule;
    std::vector<GrepMatch> kept;
    for (GrepMatch& match : search.matches) {
        // Asks the rules once for each run of matches with the same path and keeps the verdict in
        // rule for the rest of the run. last_path starts as nullopt, so the first match is judged
        // whatever its path.
        if (match.path != last_path) {
            last_path = match.path;
            rule = context.judged_paths->denied_read(single_file ? resolved : resolved / match.path);
            if (rule)
                walled.push_back(match.path + " (" + *rule + ")");
        }
        if (!rule)
            kept.push_back(std::move(match));
    }
    // Replaces the list in place, so the counts and groups made afterwards leave the dropped
    // matches out.
    search.matches = std::move(kept);
    if (walled.empty())
        return {};
    std::string text = "skipped, walled off from reading by a deny rule: ";
    for (size_t i = 0; i < walled.size(); ++i)
        text += (i == 0 ? "" : ", ") + walled[i];
    return text;
}

} // namespace

// The order of steps matters: the place is fixed before the ignore rules are looked up for it,
// those decide whether the index may be asked, and the deny rules run before grouping, since
// groups hold positions in the match list.
ToolOutcome grep_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> pattern = json::tool_arg_string(args, "pattern");
    if (!pattern)
        return tool_missing_argument("pattern");

    // Stays true for a missing, blank, "." or "./" path; the search then uses working_dir as it
    // is, without the root check and the ignore lookup below.
    bool at_working_dir = true;
    fs::path resolved = context.working_dir;
    if (const std::optional<std::string_view> path = json::tool_arg_string(args, "path")) {
        const std::string_view trimmed = text::trim_unicode_white_space(*path);
        if (!trimmed.empty() && trimmed != "." && trimmed != "./") {
            at_working_dir = false;
            resolved = resolve(context, trimmed);
        }
    }
    // The walk goes over the place the call was judged on, reached without the links of the
    // path, which could lead elsewhere by the time a file is opened.
    if (!at_working_dir) {
        FsResult<fs::path> root = judged_search_root(resolved);
        if (!root)
            return tool_error(root.error().text);
        resolved = std::move(*root);
    }
    GrepForm form = GrepForm::Lines;
    // A mode that is not a string is passed over, which also keeps std::get from throwing. The
    // empty word, lines, content and matches all keep the lines form.
    if (const json::ToolArgField* mode = json::tool_arg_find(args, "mode");
        mode && mode->kind() == json::ToolArgKind::String) {
        const std::string& word = std::get<std::string>(mode->value);
        if (word == "files")
            form = GrepForm::Files;
        else if (word == "count")
            form = GrepForm::Count;
        else if (!word.empty() && word != "lines" && word != "content" && word != "matches")
            return tool_error("the mode `" + word +
                              "` is not known: `files` for the paths that match, `count` for the matches in each, "
                              "or none for the lines");
    }
    const uint64_t limit = limit_argument(args);
    // Clamped while still signed, so -3 becomes 0 and 50 becomes 20; a cast first would make -3 a
    // huge number.
    const uint64_t context_lines =
        uint64_t(std::clamp<int64_t>(json::tool_arg_integer(args, "context").value_or(0), 0, CONTEXT_MAX));
    SearchOptions options;
    if (const std::optional<std::string_view> glob = json::tool_arg_string(args, "glob"))
        options.glob = std::string(*glob);
    options.ignore_case = json::tool_arg_bool(args, "ignore_case").value_or(false);
    // In the lines form limit counts matches and can stop the search. In the other two it counts
    // files, so the search runs on to the larger cap and limit is applied when the paths are
    // printed.
    options.match_cap = form == GrepForm::Lines ? limit : LISTING_MATCH_CAP;

    // Whether the ignore rules apply, which is also whether the index may be asked.
    if (!at_working_dir) {
        // A file named outright is searched with the ignore rules off, and so is a directory that
        // is itself git-ignored, as naming it is taken as asking for it. Either way the index is
        // not asked.
        const Result<std::optional<platform::EntryType>> own = platform::entry_type(resolved);
        if (own && *own && **own == platform::EntryType::File)
            options.honour_ignores = false;
        else
            options.honour_ignores = !state::path_is_git_ignored(resolved);
    }

    std::optional<GrepSearch> found;
    if (options.honour_ignores && context.code_index) {
        const fs::path clean = resolved.lexically_normal();
        if (const std::optional<std::string> relative = relative_dir_prefix(context.code_index->project_root, clean)) {
            // Found is used, PatternError ends the call, and an error or CannotNarrow leaves found
            // empty so that the walk below runs.
            const Result<IndexGrepAnswer> answer = index_grep(context.code_index, *relative, *pattern, options);
            if (answer && answer->kind == IndexGrepAnswer::Kind::Found) {
                found = answer->search;
                found->names_not_utf8 = code_index_names_not_utf8_under(*context.code_index, *relative);
            }
            else if (answer && answer->kind == IndexGrepAnswer::Kind::PatternError)
                return tool_error("the pattern `" + std::string(*pattern) + "` did not parse: " + answer->error_text);
        }
    }
    std::string note;
    if (!found) {
        Result<GrepSearch> walked = grep_walk(resolved, *pattern, options);
        if (!walked)
            return tool_error("the pattern `" + std::string(*pattern) + "` did not parse: " + walked.error().message());
        found = std::move(*walked);
        note = walk_note(context, resolved);
    }
    const std::string passed = names_not_utf8_text(found->names_not_utf8);
    GrepSearch& search = *found;
    const std::string walled = drop_walled_off(context, search, resolved);

    const std::string skipped = too_large_text(search.too_large);
    // Also reached when the deny rules dropped every match, which is why the walled text is part
    // of this answer.
    if (search.matches.empty())
        return tool_text("no matches; files looked through: " + std::to_string(search.files_looked) +
                         (skipped.empty() ? "" : "; " + skipped) + (passed.empty() ? "" : "; " + passed) + (note.empty() ? "" : (skipped.empty() ? " " : "\n") + note) +
                         (walled.empty() ? "" : "\n" + walled));

    const std::vector<FileGroup> groups = group_by_file(search.matches);
    std::string answer;
    if (form == GrepForm::Lines) {
        const bool single_file = names_regular_file(resolved);
        for (const FileGroup& group : groups) {
            const std::string& path = search.matches[group.begin].path;
            const fs::path file = single_file ? resolved : resolved / path;
            if (context_lines == 0) {
                for (size_t i = group.begin; i < group.end; ++i)
                    append_match_line(answer, search.matches[i]);
            } else {
                append_with_context(answer, search.matches, group, file, context_lines);
            }
            std::vector<uint64_t> lines;
            for (size_t i = group.begin; i < group.end; ++i)
                lines.push_back(search.matches[i].line);
            append_definition_line(answer, path, file, lines);
        }
        if (search.stopped)
            answer += "… the first " + std::to_string(search.matches.size()) + " are shown\n";
        if (!skipped.empty())
            answer += skipped + "\n";
        if (!walled.empty())
            answer += walled + "\n";
        if (!passed.empty())
            answer += passed + "\n";
        answer += note;
        return tool_text(tool_output_cap(answer, context.output_budget, "narrow with path, glob, context, or limit"));
    }

    // Here limit counts files, and the totals below still cover all groups: 130 matching files
    // with a limit of 100 print 100 paths and then "files: 130".
    const size_t shown = size_t(std::min<uint64_t>(groups.size(), limit));
    for (size_t g = 0; g < shown; ++g) {
        answer += search.matches[groups[g].begin].path;
        if (form == GrepForm::Count)
            answer += ':' + std::to_string(groups[g].end - groups[g].begin);
        answer += '\n';
    }
    if (groups.size() > shown)
        answer += "… the first " + std::to_string(shown) + " files are shown\n";
    answer += "files: " + std::to_string(groups.size()) + ", matches: " + std::to_string(search.matches.size()) +
              (search.stopped ? " — the search stopped there, there are more" : "") + "\n";
    if (!skipped.empty())
        answer += skipped + "\n";
    if (!walled.empty())
        answer += walled + "\n";
    if (!passed.empty())
        answer += passed + "\n";
    answer += note;
    return tool_text(tool_output_cap(answer, context.output_budget, "narrow with path, glob, or limit"));
}

// Takes the same route as grep_tool_run, index first and then the walk, with limit handed to both.
ToolOutcome find_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> pattern = json::tool_arg_string(args, "pattern");
    if (!pattern)
        return tool_missing_argument("pattern");
    fs::path resolved = context.working_dir;
    if (const std::optional<std::string_view> path = json::tool_arg_string(args, "path"))
        resolved = resolve(context, *path);
    // As grep's: the walk goes over the place judged.
    if (!agent::path_components_equal(resolved, context.working_dir)) {
        FsResult<fs::path> root = judged_search_root(resolved);
        if (!root)
            return tool_error(root.error().text);
        resolved = std::move(*root);
    }
    const uint64_t limit = limit_argument(args);

    std::optional<FindSearch> found;
    if (context.code_index) {
        // An empty optional means the index did not answer; an empty list of paths is an answer
        // and brings no walk.
        found = find_via_code_index(context.code_index, resolved.lexically_normal(), *pattern, limit);
        if (found)
            found->names_not_utf8 = code_index_names_not_utf8_under(
                *context.code_index,
                relative_dir_prefix(context.code_index->project_root, resolved.lexically_normal()).value_or(""));
    }
    std::string note;
    if (!found) {
        // The note is set only on this path, so an answer from the index carries none.
        found = find_walk(resolved, *pattern, limit);
        note = walk_note(context, resolved);
    }
    const std::string passed = names_not_utf8_text(found->names_not_utf8);
    // The number of files looked through tells an empty place from a pattern that matched nothing.
    if (found->paths.empty())
        return tool_text("no files; looked through: " + std::to_string(found->files_looked) +
                         (passed.empty() ? "" : "; " + passed) + (note.empty() ? "" : " " + note));
    std::string answer;
    for (const std::string& path : found->paths) {
        answer += path;
        answer += '\n';
    }
    if (found->stopped)
        answer += "… the first " + std::to_string(found->paths.size()) + " are shown\n";
    if (!passed.empty())
        answer += passed + "\n";
    answer += note;
    return tool_text(tool_output_cap(answer, context.output_budget, "narrow with path, pattern, or limit"));
}

} // namespace quarnel::tools
