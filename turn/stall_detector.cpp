/*
 * Follows tool calls one by one and answers when the same failure keeps returning or when one
 * source file is edited again and again after a failure. stall_observe_call is the centre: it
 * updates the counters, decides from the result text whether the call failed, and then lets the
 * call settle the outcome, count as a mere look around, or count as an edit. What is remembered
 * lives in the caller's StallState, without a lock, and the streaks only make sense when calls are
 * passed in the order they happened. The remaining functions classify paths and commands, or
 * collect and format the names an edit may affect.
 */
#include "turn/stall_detector.h"

#include "json/tool_args.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/packed_texts.h"
#include "text/white_space.h"
#include "turn/batch_checks.h"
#include "turn/call_signature.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace quarnel::turn {

namespace {

// A call to one of these lengthens `lookup_streak`; a call to any other tool sets it back to zero.
constexpr auto LOOKUP_TOOLS = text::pack_texts([] {
    return std::array<std::string_view, 18>{
        "gh",         "git",         "read",          "grep",         "find",          "symbol",
        "inject",     "outline",     "web_fetch",     "cron_list",    "mcp_tools",     "json_query",
        "web_search", "list_agents", "linear_issue",  "memory_search", "linear_search", "session_search"};
});
// Lookups whose path is recorded in `looked_up` when the call succeeds.
constexpr auto PATH_LOOKUPS = text::pack_texts([] {
    return std::array<std::string_view, 4>{"read", "grep", "symbol", "outline"};
});
// Tools whose result can settle the outcome. stall_observe_call still sorts out the calls that
// only inspect; a tool with no case of its own there, such as `lean_check`, counts as a real check
// each time.
constexpr auto ACTING = text::pack_texts(
    [] { return std::array<std::string_view, 6>{"bash", "task", "ssh_run", "job_start", "job_output", "lean_check"}; });
// Kept in lower case because the `subagent_type` argument is lowered before the comparison.
constexpr auto INSPECTION_TYPES = text::pack_texts([] {
    return std::array<std::string_view, 6>{"plan", "explore", "council", "research", "councillor", "investigator"};
});
// Compared with the whole first word of a segment, so `ls` matches but `/bin/ls` does not.
constexpr auto INSPECTION_COMMANDS = text::pack_texts([] {
    return std::array<std::string_view, 34>{
        "cd",   "ls",   "wc",   "rg",   "fd",    "id",    "ps",    "pwd",    "cat",     "env",      "git",  "head",
        "tail", "stat", "echo", "true", "grep",  "find",  "tree",  "diff",   "file",    "date",     "which", "egrep",
        "fgrep", "uname", "whoami", "dirname", "readlink", "realpath", "basename", "printenv", "", ""};
});
// Compared with the first word after git's own options.
constexpr auto GIT_INSPECTION = text::pack_texts([] {
    return std::array<std::string_view, 12>{"log",    "tag",    "diff",   "show",     "grep",     "blame",
                                            "status", "branch", "remote", "ls-files", "describe", "rev-parse"};
});
// Searched for as substrings of a lowered line, so entries must be in lower case.
constexpr auto ZERO_TEST_PHRASES = text::pack_texts([] {
    return std::array<std::string_view, 5>{"collected 0 items", "no tests ran", "[no test files]", "no tests to run",
                                           "no tests found"};
});
// Tested before the extension lists, since names such as `package-lock.json` or `settings.toml`
// would otherwise pass as source by their extension.
constexpr auto NOT_SOURCE_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 11>{"uv.lock",       "yarn.lock",      "auth.json",        "cargo.lock",
                                            "poetry.lock",   "models.toml",    "gemfile.lock",     "composer.lock",
                                            "settings.toml", "pnpm-lock.yaml", "package-lock.json"};
});
constexpr auto SOURCE_LANGUAGE_EXTENSIONS = text::pack_texts([] {
    return std::array<std::string_view, 39>{
        "rs", "ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs", "py",  "pyi", "go", "kt",   "kts",
        "scala", "swift", "php", "lua", "ex", "exs", "zig", "c", "h", "cc", "cpp", "cxx", "hpp", "hh",
        "hxx", "m", "mm", "java", "cs", "dart", "rb", "rake", "sh", "bash", "zsh"};
});
// Whole file names, compared after lowering, so `Makefile` and `CMakeLists.txt` match.
constexpr auto SOURCE_NAMES = text::pack_texts([] {
    return std::array<std::string_view, 8>{"go.mod",      "makefile",      "justfile",       "dockerfile",
                                           "gnumakefile", "containerfile", "cmakelists.txt", "requirements.txt"};
});
constexpr auto SOURCE_EXTENSIONS = text::pack_texts([] {
    return std::array<std::string_view, 20>{"mk",   "tf",   "yml",  "sql",   "htm",    "css",   "nix",
                                            "vue",  "xml",  "ps1",  "toml",  "json",   "yaml",  "html",
                                            "scss", "fish", "lean", "proto", "svelte", "gradle"};
});

// An empty word is never listed, which lets callers pass the empty extension of a file name
// without a dot.
template <class List>
bool listed(std::string_view word, const List& list)
{
    return !word.empty() && std::find(list.begin(), list.end(), word) != list.end();
}



// Arguments that do not parse and a key that yields no string both give none. The callers then
// take the cautious branch: a bash call without a readable command is not treated as inspection.
std::optional<std::string> string_arg(std::string_view arguments, std::string_view key)
{
    auto args = json::tool_args_parse_text(arguments);
    if (!args)
        return std::nullopt;
    if (auto value = json::tool_arg_string(*args, key))
        return std::string(*value);
    return std::nullopt;
}

// The whole text must be one number within range: `-1` and `+2` are read, `1x` and the empty text
// give none. The plus sign is removed by hand because std::from_chars does not accept it.
std::optional<int32_t> read_i32(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Looks only at the last line after trimming, so an `exit code 2` printed in the middle of the
// output does not count. A last line of `exit code 2` means failure; `exit code 0`, or a code that
// does not read as a number, does not.
bool command_failed_by_exit_line(std::string_view result)
{
    std::string_view text = quarnel::text::trim_unicode_white_space(result);
    const size_t newline = text.rfind('\n');
    const std::string_view last = newline == std::string_view::npos ? text : text.substr(newline + 1);
    if (last.size() < 10 || !last.starts_with("exit code "))
        return false;
    const std::optional<int32_t> code = read_i32(quarnel::text::trim_unicode_white_space(last.substr(10)));
    return code && *code != 0;
}

// One result may report several jobs, so each line is searched and a single non-zero code is
// enough. From `· ended, exit 1 after 3s` the word `1` is cut out at the blank and read; a code
// that is not a plain number is passed over.
bool job_output_failed(std::string_view result)
{
    constexpr std::string_view marker = "· ended, exit ";
    for (std::string_view line : text::split_lines_trim_cr(result)) {
        const size_t at = line.find(marker);
        if (at == std::string_view::npos)
            continue;
        std::string_view rest = line.substr(at + marker.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        const size_t end = rest.find_first_of(" \t");
        if (const std::optional<int32_t> code = read_i32(rest.substr(0, end)))
            if (*code != 0)
                return true;
    }
    return false;
}

// The last non-blank line, its first 99 bytes and "…" when longer than 100.
std::string failure_line(std::string_view result)
{
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(result);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string_view line = quarnel::text::trim_unicode_white_space(*it);
        if (line.empty())
            continue;
        if (line.size() <= 100)
            return std::string(line);
        // Steps back while the cut falls on a UTF-8 continuation byte, so no character is split.
        // If byte 99 is the second byte of a character, the cut moves to 98 and the whole
        // character is left out.
        size_t cut = 99;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        return std::string(line.substr(0, cut)) + "…";
    }
    return "non-zero exit";
}

// Zero, a negative number, trailing characters and a value too large for 64 bits all give false.
bool number_word_positive(std::string_view word)
{
    if (word.starts_with('+'))
        word.remove_prefix(1);
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    return ec == std::errc() && end == word.data() + word.size() && !word.empty() && value > 0;
}

// Strips punctuation at both ends so that `passed,` and `passed;` compare equal to `passed`. Bytes
// outside ASCII are stripped there too.
std::string_view alnum_core(std::string_view word)
{
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    while (!word.empty() && !alnum(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && !alnum(word.back()))
        word.remove_suffix(1);
    return word;
}

// Turns `(12` into `12`. Characters between digits stay, so `1/2` remains as it is and later fails
// to read as a number.
std::string_view digit_core(std::string_view word)
{
    while (!word.empty() && !text::is_ascii_digit(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && !text::is_ascii_digit(word.back()))
        word.remove_suffix(1);
    return word;
}

std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

enum class TestEvidence { None, Zero, Progress };

// Answers Zero only when some line says that no tests ran and no line shows a pass. Output that
// does not look like a test run at all gives Progress, so an ordinary successful command counts as
// a check.
TestEvidence scan_tests(std::string_view result)
{
    bool zero = false;
    bool pass = false;
    for (std::string_view raw : text::split_lines_trim_cr(result)) {
        const std::string_view line = quarnel::text::trim_unicode_white_space(raw);
        // Does not end the scan, because one output can cover several test programs: `running 0
        // tests` followed later by `running 5 tests` gives Progress at the second line.
        if (line == "running 0 tests") {
            zero = true;
            continue;
        }
        if (line.starts_with("running ")) {
            const std::vector<std::string_view> words = words_of(line.substr(8));
            if (!words.empty() && number_word_positive(words[0]))
                return TestEvidence::Progress;
        }
        const std::string lowered = quarnel::text::ascii_lower(line);
        // Must come before the pass checks below: a line starting with `ok` that ends in `[no
        // tests to run]` would otherwise count as a pass.
        if (std::any_of(ZERO_TEST_PHRASES.begin(), ZERO_TEST_PHRASES.end(),
                        [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; })) {
            zero = true;
            continue;
        }
        const std::vector<std::string_view> words = words_of(lowered);
        // Looks for a number directly before the word: `12 passed, 1 skipped` is a pass, `0
        // passed` is not. The loop starts at 1 because the first word has nothing before it.
        for (size_t i = 1; i < words.size(); ++i)
            if (alnum_core(words[i]) == "passed" && number_word_positive(digit_core(words[i - 1])))
                pass = true;
        // Uses the raw line, so indented text beginning with `ok` does not match.
        if (raw.starts_with("ok  \t") || line == "PASS")
            pass = true;
    }
    return zero && !pass ? TestEvidence::Zero : TestEvidence::Progress;
}

// Counts equal failures in a row and answers once per streak: the third equal signature gives
// SameFailure, the fourth and later ones nothing. A different signature starts again at 1 and
// allows a new note. Setting `failures_seen` is also what makes stall_observe_call begin counting
// edits per file.
StallAnswer same_failure(StallState& state, std::string_view name, std::string_view result)
{
    state.failures_seen = true;
    const uint64_t signature = failure_signature(name, result);
    if (signature == state.last_failure_hash) {
        saturating_increment(state.same_failure_streak);
        if (state.same_failure_streak >= 3 && !state.same_failure_noted) {
            state.same_failure_noted = true;
            saturating_increment(state.same_failure_notes);
            return StallAnswer::SameFailure;
        }
    } else {
        state.last_failure_hash = signature;
        state.same_failure_streak = 1;
        state.same_failure_noted = false;
    }
    return StallAnswer::None;
}

} // namespace

bool is_acting_tool(std::string_view name) { return listed(name, ACTING); }

// Any path component with one of the tool directories' names rules the file out, at whatever
// depth. The name is then judged in lower case: exclusions first, then extensions and whole names.
bool is_project_source_file(const std::filesystem::path& path)
{
    for (const std::filesystem::path& part : path)
        if (part == ".quarnel" || part == ".agents" || part == ".claude")
            return false;
    const std::string name = quarnel::text::ascii_lower(path.filename().string());
    if (name.empty() || listed(std::string_view(name), NOT_SOURCE_NAMES))
        return false;
    const size_t dot = name.rfind('.');
    const std::string_view extension = dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
    if (listed(extension, SOURCE_LANGUAGE_EXTENSIONS))
        return true;
    if (listed(std::string_view(name), SOURCE_NAMES) || name.starts_with("dockerfile."))
        return true;
    return listed(extension, SOURCE_EXTENSIONS);
}

// A path below the working directory is shown relative to it: `/w/src/a.cpp` under `/w` becomes
// `src/a.cpp`. The working directory itself and paths outside it keep their full form. The result
// is also the key for removing duplicates in `looked_up` and `edited_sources`, so both lists must
// be filled through this function.
std::string path_shown_relative(const std::filesystem::path& working_dir, const std::filesystem::path& path)
{
    std::string shown = path.string();
    if (path_starts_with(path, working_dir) && !same_path_components(path, working_dir))
        shown = path.lexically_relative(working_dir).string();
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return shown;
}

// Splits the command into segments and requires each to pass the redirection and command-word
// tests; one failing segment makes the whole command count as more than inspection. An empty
// command has nothing to fail on and gives true.
bool command_is_inspection(std::string_view command)
{
    // Segments at line feeds, ';', '&&', '||' and '|' outside quotes.
    std::vector<std::string> segments(1);
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            // The quote characters are kept in the segment because the redirection scan below
            // needs them to skip a quoted `>`. `echo 'a;b' | wc` therefore gives two segments, the
            // first with its quotes intact.
            segments.back() += c;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            segments.back() += c;
        } else if (c == '\n' || c == ';' || c == '|') {
            if (c == '|' && i + 1 < command.size() && command[i + 1] == '|')
                ++i;
            segments.emplace_back();
        } else if (c == '&' && i + 1 < command.size() && command[i + 1] == '&') {
            ++i;
            segments.emplace_back();
        } else {
            segments.back() += c;
        }
    }
    for (const std::string& segment : segments) {
        // Redirections outside quotes go only to /dev/null, &1 or &2.
        char q = 0;
        for (size_t i = 0; i < segment.size(); ++i) {
            const char c = segment[i];
            if (q) {
                if (c == q)
                    q = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                q = c;
                continue;
            }
            if (c != '>')
                continue;
            // Takes `>` and `>>` alike and skips blanks, so `2>&1` and `2> /dev/null` both leave
            // an accepted target, while `> out.txt` ends the check with false.
            size_t j = i;
            while (j < segment.size() && segment[j] == '>')
                ++j;
            while (j < segment.size() && (segment[j] == ' ' || segment[j] == '\t'))
                ++j;
            const std::string_view target = std::string_view(segment).substr(j);
            if (!target.starts_with("/dev/null") && !target.starts_with("&1") && !target.starts_with("&2"))
                return false;
            i = j;
        }
        const std::vector<std::string_view> words = words_of(segment);
        size_t w = 0;
        // Steps over variable assignments before the command: `FOO=1 ls` is judged by `ls`.
        while (w < words.size() && words[w].find('=') != std::string_view::npos && !words[w].starts_with('-'))
            ++w;
        if (w >= words.size()) {
            // An empty segment, as left by a trailing `;`, is harmless. One made only of
            // assignments is not inspection.
            if (words.empty())
                continue;
            return false;
        }
        if (!listed(words[w], INSPECTION_COMMANDS))
            return false;
        if (words[w] == "git") {
            size_t k = w + 1;
            while (k < words.size() && words[k].starts_with('-')) {
                // These options take their value as the next word, which must be skipped too: in
                // `git -C dir status` the word judged is `status`, not `dir`.
                if (words[k] == "-C" || words[k] == "-c" || words[k] == "--git-dir" || words[k] == "--work-tree")
                    ++k;
                ++k;
            }
            if (k >= words.size() || !listed(words[k], GIT_INSPECTION))
                return false;
        }
    }
    return true;
}

// Each call takes one path: an acting call that is more than inspection settles `outcome` and
// returns; any other failed call only feeds the failure streak; a successful edit or write of a
// source file marks the work unverified and may be counted. The answer is None unless this very
// call reaches a limit for the first time.
StallAnswer stall_observe_call(StallState& state, const std::filesystem::path& working_dir, std::string_view name,
                               std::string_view arguments, std::string_view result, bool is_error,
                               std::optional<std::string_view> path_hint)
{
    saturating_increment(state.calls);
    if (listed(name, LOOKUP_TOOLS)) {
        saturating_increment(state.lookup_streak);
    } else {
        state.lookup_streak = 0;
        if (name == "question")
            state.question_asked = true;
    }
    if (is_acting_tool(name))
        state.calls_since_action = 0;
    else
        saturating_increment(state.calls_since_action);

    // A given `path_hint` takes precedence over the `path` argument, even when the hint is empty,
    // in which case there is no path.
    auto call_path = [&]() -> std::optional<std::filesystem::path> {
        std::optional<std::string> given = path_hint ? std::optional<std::string>(std::string(*path_hint))
                                                     : string_arg(arguments, "path");
        if (!given || given->empty())
            return std::nullopt;
        return path_normalize_lexically(working_dir, *given);
    };

    // A shell command or job can end with a non-zero code although the tool call itself reported
    // no error, so for these the result text is read as well.
    bool failed = is_error;
    if (!failed) {
        if (name == "bash" || name == "ssh_run")
            failed = command_failed_by_exit_line(result);
        else if (name == "job_output")
            failed = job_output_failed(result);
        else if (listed(name, PATH_LOOKUPS) && state.looked_up.size() < 64)
            if (const std::optional<std::filesystem::path> path = call_path()) {
                std::string shown = path_shown_relative(working_dir, *path);
                if (std::find(state.looked_up.begin(), state.looked_up.end(), shown) == state.looked_up.end())
                    state.looked_up.push_back(std::move(shown));
            }
    }

    if (is_acting_tool(name)) {
        // An inspecting call says nothing about whether the work is right, so it must leave
        // `outcome` alone. If it fails, it still reaches same_failure further down.
        bool inspection = false;
        if (name == "task") {
            const std::optional<std::string> type = string_arg(arguments, "subagent_type");
            // A task without a readable type counts as real work.
            inspection = type && listed(std::string_view(quarnel::text::ascii_lower(*type)), INSPECTION_TYPES);
        } else if (name == "bash" || name == "ssh_run") {
            const std::optional<std::string> command = string_arg(arguments, "command");
            inspection = command && command_is_inspection(*command);
        } else if (name == "job_output") {
            // Job output counts as a check only once it shows an ended job and none still running;
            // until then there is no verdict.
            inspection = !(result.find("· ended") != std::string_view::npos && result.find("· running") == std::string_view::npos);
        } else if (name == "job_start") {
            // Starting a job proves nothing yet; its result is judged when `job_output` reads it.
            inspection = true;
        }
        if (!inspection) {
            if (failed) {
                state.outcome = {StallOutcome::Kind::Failed, failure_line(result)};
                return same_failure(state, name, result);
            }
            // A command that succeeded without running a test is no proof. The failure streak and
            // the edit counts stay as they were, so the earlier trouble is not forgotten.
            if (scan_tests(result) == TestEvidence::Zero) {
                state.outcome = {StallOutcome::Kind::ZeroTests, {}};
                return StallAnswer::None;
            }
            // A real success ends the trouble: streak, edit counts and churn warnings are all
            // cleared, and edits go uncounted until the next failure. `edited_sources` and
            // `looked_up` are kept.
            state.outcome = {StallOutcome::Kind::Verified, {}};
            state.same_failure_streak = 0;
            state.last_failure_hash = 0;
            state.same_failure_noted = false;
            state.failures_seen = false;
            state.edit_counts.clear();
            state.churn_warned.clear();
            return StallAnswer::None;
        }
    }
    if (failed)
        return same_failure(state, name, result);
    if (name != "edit" && name != "write")
        return StallAnswer::None;

    const std::optional<std::filesystem::path> path = call_path();
    if (!path || !is_project_source_file(*path))
        return StallAnswer::None;
    // The edit makes any earlier verdict out of date. The failure streak restarts, since the next
    // failure comes from changed code, but `failures_seen` stays set so that repeated edits can be
    // noticed.
    state.outcome = {StallOutcome::Kind::Unverified, {}};
    state.same_failure_streak = 0;
    state.last_failure_hash = 0;
    state.same_failure_noted = false;
    std::string shown = path_shown_relative(working_dir, *path);
    // Holds the first six distinct files; later ones are left out.
    if (state.edited_sources.size() < 6
        && std::find(state.edited_sources.begin(), state.edited_sources.end(), shown) == state.edited_sources.end())
        state.edited_sources.push_back(std::move(shown));
    // Edits before any failure, or after a verified success, are normal progress and are not
    // counted.
    if (!state.failures_seen)
        return StallAnswer::None;
    auto it = std::find_if(state.edit_counts.begin(), state.edit_counts.end(),
                           [&](const auto& entry) { return same_path_components(entry.first, *path); });
    if (it == state.edit_counts.end()) {
        state.edit_counts.emplace_back(*path, 1);
        return StallAnswer::None;
    }
    const uint8_t before = it->second;
    saturating_increment(it->second);
    // `before` is the count without this edit. The first counted edit stores 1, the second finds
    // 1, and the third finds 2 and answers Churn. The file then joins `churn_warned`, so it is not
    // reported again until a verified success clears that list.
    if (before >= 2 && std::none_of(state.churn_warned.begin(), state.churn_warned.end(),
                                    [&](const auto& warned) { return same_path_components(warned, *path); })) {
        state.churn_warned.push_back(*path);
        saturating_increment(state.churn_notes);
        return StallAnswer::Churn;
    }
    return StallAnswer::None;
}

// True only when the path was not known yet, so a caller can act once per file. Paths are compared
// by component, and no limit applies here.
bool stall_impact_path_add(StallState& state, const std::filesystem::path& path)
{
    if (std::any_of(state.impact_paths.begin(), state.impact_paths.end(),
                    [&](const auto& known) { return same_path_components(known, path); }))
        return false;
    state.impact_paths.push_back(path);
    return true;
}

// The limit of six covers both lists together and names from earlier calls. Callers go first: five
// callers and three tests added to an empty list leave room for one test.
void stall_impact_names_add(StallState& state, const std::vector<std::string>& callers,
                            const std::vector<std::string>& tests)
{
    for (const auto* list : {&callers, &tests})
        for (const std::string& name : *list) {
            if (state.impact_names.size() >= 6)
                return;
            if (std::find(state.impact_names.begin(), state.impact_names.end(), name) == state.impact_names.end())
                state.impact_names.push_back(name);
        }
}

// Callers `a`, `b` and test `t` give `callers: a, b | tests: t` inside the note; an empty list
// drops its part and the separator. With both lists empty the note is still built, with nothing
// after `impact: `, so a caller wanting no note has to check first.
std::string impact_note_format(const std::vector<std::string>& callers, const std::vector<std::string>& tests)
{
    auto joined = [](const std::vector<std::string>& list) {
        std::string out;
        for (const std::string& item : list) {
            if (!out.empty())
                out += ", ";
            out += item;
        }
        return out;
    };
    std::string parts;
    if (!callers.empty())
        parts += "callers: " + joined(callers);
    if (!tests.empty()) {
        if (!parts.empty())
            parts += " | ";
        parts += "tests: " + joined(tests);
    }
    return "\n\n<note from=\"quarnel\">impact: " + parts + "</note>";
}

} // namespace quarnel::turn
