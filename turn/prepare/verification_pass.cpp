// turn/prepare/verification_pass.cpp: the edits, reads and checks of a run's tool steps.
#include "turn/prepare/verification_pass.h"

#include "json/tool_args.h"
#include "text/code_language.h"
#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <string>

namespace quarnel::turn {

namespace {

// Programs that are a check whatever follows them.
constexpr auto CHECK_PROGRAMS = text::pack_texts([] {
    // The count is part of the type, so it changes with the list: one text too many does not
    // compile, one too few leaves an empty entry at the end.
    return std::array<std::string_view, 22>{
        "make", "gmake", "ninja", "ctest", "pytest", "py.test", "tox", "nox", "tsc", "jest", "vitest", "mypy",
        "pyright", "eslint", "rspec", "mvn", "gradle", "./gradlew", "./mvnw", "phpunit", "shellcheck", "clippy-driver"};
});

// Programs that are a check only with one of the subcommands after them.
struct CheckVerbs {
    // Compared with the word that `base_name` yields, so it stands here without a directory.
    std::string_view program;
    // Split by `word_listed` at single spaces and matched as whole words, so a doubled space would
    // put an empty word in the list, and a program named without a subcommand would then match it.
    std::string_view verbs; // space-separated
};
// Given both to the packing and to the type of the view that reads the rows back, so the two walk
// the fields in the same order. A text field added to `CheckVerbs` has to be visited here as well.
constexpr auto each_check_verbs_text = [](auto& row, auto&& text) {
    text(row.program);
    text(row.verbs);
};
constexpr auto CHECK_VERBS_PACKED = text::pack_rows(
    [] {
        // Only the word right after the program is compared with these: `cargo test --all` is a
        // check, while `cargo fmt` is not.
        return std::array<CheckVerbs, 16>{{
            {"cargo", "test build check clippy nextest"},
            {"go", "test build vet"},
            {"npm", "test t run build ci-test"},
            {"pnpm", "test t run build"},
            {"yarn", "test run build"},
            {"bun", "test run"},
            {"npx", "tsc jest vitest eslint mocha"},
            {"cmake", "--build"},
            {"meson", "test compile"},
            {"bazel", "test build"},
            {"dotnet", "test build"},
            {"swift", "test build"},
            {"zig", "build test"},
            {"deno", "test check lint"},
            {"mix", "test compile"},
            {"ruff", "check"},
        }};
    },
    each_check_verbs_text);
constexpr text::RowsView<text::packed_rows<CHECK_VERBS_PACKED, decltype(each_check_verbs_text)>> CHECK_VERBS{};

// `python -m X` runs a check for these modules.
constexpr std::string_view PYTHON_CHECK_MODULES = "pytest unittest mypy py_compile compileall tox nox";

// Compares whole words, so "test" does not match inside "nextest". An empty `word`, as for a
// program with nothing after it, matches none of the lists here.
bool word_listed(std::string_view list, std::string_view word)
{
    while (!list.empty()) {
        const size_t space = list.find(' ');
        // For the last word `space` is npos and `substr` takes all that is left.
        if (list.substr(0, space) == word)
            return true;
        if (space == std::string_view::npos)
            break;
        list.remove_prefix(space + 1);
    }
    return false;
}

// Splits at spaces and tabs only; quotes get no special treatment. The words are views into
// `text`, so they are valid only as long as the command they came from.
std::vector<std::string_view> verification_words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        const size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t')
            ++at;
        if (at > start)
            words.push_back(text.substr(start, at - start));
    }
    return words;
}

// Tells a leading `CI=1` from a program or an option. Everything before the first "=" must be
// letters, digits or underscores, so `--jobs=4` fails on its dashes, and a word that begins with
// "=" has no name at all.
bool is_assignment(std::string_view word)
{
    const size_t equals = word.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    return std::all_of(word.begin(), word.begin() + equals,
                       [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

std::string_view base_name(std::string_view program)
{
    // A leading "./" stays, because the wrapper scripts in `CHECK_PROGRAMS` are listed with it;
    // any other path is cut to its last part, so `/usr/bin/make` is looked up as `make`.
    if (program.starts_with("./"))
        return program;
    const size_t slash = program.rfind('/');
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// Judges one piece of a command line that `check_command_line` has already cut. It steps over
// wrappers, reduces the program to its base name, then tries the plain programs, the python forms
// and the subcommand table in that order. For `CI=1 timeout 60 cargo test`, `at` goes from 0 to 1
// to 3, and `cargo` with `test` makes it a check.
bool simple_command_checks(std::string_view command)
{
    const std::vector<std::string_view> words = verification_words_of(command);
    size_t at = 0;
    // Wrappers that run the command after them.
    while (at < words.size()) {
        const std::string_view word = words[at];
        if (is_assignment(word) || word == "env" || word == "time" || word == "sudo" || word == "nice" ||
            word == "command" || word == "exec") {
            ++at;
        } else if (word == "timeout") {
            at += 2; // timeout DURATION
        } else {
            break;
        }
    }
    // Covers an empty piece, a piece of wrappers only, and a bare `timeout`, where the step of two
    // has gone past the last word.
    if (at >= words.size())
        return false;
    const std::string_view program = base_name(words[at]);
    if (std::find(CHECK_PROGRAMS.begin(), CHECK_PROGRAMS.end(), program) != CHECK_PROGRAMS.end())
        return true;
    // Empty when the program is the last word; no listed subcommand equals it, so a bare `cargo`
    // is not a check.
    const std::string_view next = at + 1 < words.size() ? words[at + 1] : std::string_view();
    // The prefix also takes versioned names such as `python3`. With `-m` the module alone decides;
    // otherwise the script must end in ".py" and have "test" somewhere in its path, as in `python3
    // tests/run.py`.
    if (program.starts_with("python")) {
        if (next == "-m" && at + 2 < words.size())
            return word_listed(PYTHON_CHECK_MODULES, words[at + 2]);
        return next.find("test") != std::string_view::npos && next.ends_with(".py");
    }
    for (const CheckVerbs& entry : CHECK_VERBS)
        if (program == entry.program)
            return word_listed(entry.verbs, next);
    return false;
}

// A path argument's file counts when its name tells a programming language.
bool code_file(std::string_view path)
{
    const text::CodeLanguage language = text::code_language_from_path(path);
    // Markdown is a language to the path lookup but does not count as code here, so editing such a
    // file neither enters the record nor forgets the last check.
    return language != text::CodeLanguage::None && language != text::CodeLanguage::Markdown;
}

// Keeps the order of first use and holds each path once. Paths are compared as written, so two
// spellings of one file are two entries.
void add_once(std::vector<std::string>& list, std::string_view item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.emplace_back(item);
}

// Pairs a call with its result by id rather than by position. The pointer goes into `results` and
// must not outlive it; null means the call has no result there, and the caller skips it.
const ai::ToolResultBlock* result_for(const ai::ChatMessage& results, std::string_view id)
{
    for (const ai::ContentBlock& block : results.blocks)
        if (const auto* result = std::get_if<ai::ToolResultBlock>(&block); result && result->tool_use_id == id)
            return result;
    return nullptr;
}

} // namespace

// A piece is cut at every separator character, so "&&" leaves an empty piece between its two
// halves, which is no check. `cd build && make` gives "cd build ", "" and " make", and the third
// one answers true.
bool check_command_line(std::string_view command)
{
    size_t start = 0;
    // The loop runs one position past the end and treats it as a ";", so the last command is
    // tested without a separator after it.
    for (size_t at = 0; at <= command.size(); ++at) {
        const bool end = at == command.size();
        const char c = end ? ';' : command[at];
        if (c != ';' && c != '&' && c != '|' && c != '\n')
            continue;
        if (simple_command_checks(command.substr(start, at - start)))
            return true;
        start = at + 1;
    }
    return false;
}

// The markers are searched before `failed` is looked at, so a test runner that ends with an error
// because it collected nothing is recorded as ZeroTests, not as Failed.
agent::VerificationCheck check_outcome_of(std::string_view output, bool failed)
{
    constexpr auto NONE_RAN = text::pack_texts([] {
        return std::array<std::string_view, 7>{"collected 0 items",   "no tests ran",  "running 0 tests", "Ran 0 tests",
                                               "No tests were found", "no test files", "0 tests run"};
    });
    for (const std::string_view marker : NONE_RAN)
        if (output.find(marker) != std::string_view::npos)
            return {agent::VerificationCheck::Kind::ZeroTests, {}};
    if (!failed)
        return {agent::VerificationCheck::Kind::Passed, {}};
    // The last non-empty line says how it ended ("exit code 2", or the failing test's line).
    std::string_view rest = output;
    // Overwritten by each line that is not blank, so the final one stays: "1 failed\nexit code
    // 2\n\n" yields "exit code 2". If all lines are blank it stays empty and a fixed text stands
    // in.
    std::string_view last;
    while (!rest.empty()) {
        const size_t feed = rest.find('\n');
        const std::string_view line = text::trim_unicode_white_space(rest.substr(0, feed));
        if (!line.empty())
            last = line;
        if (feed == std::string_view::npos)
            break;
        rest.remove_prefix(feed + 1);
    }
    std::string text(last.empty() ? std::string_view("the command failed") : last);
    if (text.size() > 200)
        text.resize(200);
    return {agent::VerificationCheck::Kind::Failed, std::move(text)};
}

// Relies on being called after each tool step, since it looks only at the newest one. Calls are
// taken in the order the model made them, and that order matters: an edit followed by `make`
// leaves the outcome of `make` as the last check, while `make` followed by an edit leaves none.
void verification_track_step(agent::VerificationTracker& tracker, const std::vector<ai::ChatMessage>& history)
{
    // The newest model message and the results after it.
    size_t model = history.size();
    // `model` ends one past the newest model message. With that message at index 3 of 5 it stops
    // at 4, so `history[3]` holds the calls and `history[4]` the results. Zero means there is no
    // model message; a value equal to the size means no results have followed yet.
    while (model > 0 && history[model - 1].role != ai::Role::Assistant)
        --model;
    if (model == 0 || model >= history.size())
        return;
    const ai::ChatMessage& calls = history[model - 1];
    const ai::ChatMessage& results = history[model];
    for (const ai::ContentBlock& block : calls.blocks) {
        const auto* call = std::get_if<ai::ToolUseBlock>(&block);
        if (!call)
            continue;
        const ai::ToolResultBlock* result = result_for(results, call->id);
        if (!result)
            continue;
        // Arguments that do not parse leave the record as it was, and the remaining calls are
        // still taken.
        const std::expected<json::ToolArgs, std::string> args = json::tool_args_parse_text(call->arguments);
        if (!args)
            continue;
        if (call->name == "write" || call->name == "edit") {
            const std::optional<std::string_view> path = json::tool_arg_string(*args, "path");
            // A failed edit is left out entirely, so it does not discard a check that still
            // describes the files.
            if (result->is_error || !path || !code_file(*path))
                continue;
            add_once(tracker.edited, *path);
            // The earlier check ran on the code before this edit, so it no longer says anything
            // about the present state.
            tracker.last = {};
            tracker.noted = false;
        } else if (call->name == "read") {
            if (const std::optional<std::string_view> path = json::tool_arg_string(*args, "path"); path && !result->is_error)
                add_once(tracker.read, *path);
        } else if (call->name == "bash") {
            const std::optional<std::string_view> command = json::tool_arg_string(*args, "command");
            // Unlike the edits, a result marked as an error is not skipped here: a failing build
            // is an outcome to record.
            if (!command || !check_command_line(*command))
                continue;
            agent::VerificationCheck outcome = check_outcome_of(result->content, result->is_error);
            // The same outcome twice in a row keeps the noted mark, so repeating a check with an
            // unchanged result does not make a new note due.
            if (outcome != tracker.last)
                tracker.noted = false;
            tracker.last = std::move(outcome);
        }
    }
}

} // namespace quarnel::turn
