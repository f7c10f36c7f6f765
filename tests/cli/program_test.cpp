/*
 * Runs quarnel with chosen arguments, environment, standard input and working directory, then
 * checks the exit code, stdout and stderr against texts written out here or, for the help, against
 * `cli::help_text`. Most checks are tables of cases looped over in one test; a few read the
 * output's structure instead, with `numbers_in_form` or with jq. Message texts depend on the UI
 * language, so cases that expect English unset `QUARNEL_LANG` and Russian ones set it to `ru`. The
 * tests share no state: those that need a data directory make their own `TempDir`.
 */
#include "cli/help.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

// The numbers standing where `form` has '#' (one or more digits each), every other byte of
// `text` matching `form` exactly; none when the text has another shape.
std::optional<std::vector<uint64_t>> numbers_in_form(std::string_view text, std::string_view form)
{
    // Walks the form while `at` marks how much of the text is matched, never going past its end.
    // With the form `a#b#` the text `a12b7` gives 12 and 7, while `a12b7 ` fails at the end
    // because of the blank left over.
    std::vector<uint64_t> numbers;
    size_t at = 0;
    for (char f : form) {
        if (f != '#') {
            // The size is tested first, so a text shorter than the form ends in a mismatch and not
            // in a read past its end.
            if (at >= text.size() || text[at] != f)
                return std::nullopt;
            ++at;
            continue;
        }
        uint64_t value = 0;
        // `from_chars` takes as many digits as it can, so a form must not put a digit straight
        // after '#'. For an unsigned value it accepts neither a sign nor leading blanks, and a
        // number above 64 bits sets `ec`, so these all count as another shape.
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
        if (ec != std::errc() || end == text.data() + at)
            return std::nullopt;
        at = size_t(end - text.data());
        numbers.push_back(value);
    }
    // Text left over after the form is used up is a mismatch too; without this a second line of
    // output would go unnoticed.
    if (at != text.size())
        return std::nullopt;
    return numbers;
}

// Compares the whole help with the text that the library gives for the language, so the wording
// itself can change without touching this test.
TEST(ProgramHelp, EnglishUnlessQuarnelLangNamesRussian)
{
    struct Case {
        std::map<std::string, std::string> env;
        state::UiLanguage language;
    };
    // The value is matched without regard to the blanks around it or to its case, as ` Russian `
    // shows. An unknown name and a byte that is not valid UTF-8 both fall back to English and are
    // not errors.
    const Case cases[] = {
        {{{"QUARNEL_LANG", "ru"}}, state::UiLanguage::Russian},
        {{{"QUARNEL_LANG", " Russian "}}, state::UiLanguage::Russian},
        {{{"QUARNEL_LANG", "en"}}, state::UiLanguage::English},
        {{{"QUARNEL_LANG", "klingon"}}, state::UiLanguage::English},
        {{{"QUARNEL_LANG", "\xff"}}, state::UiLanguage::English},
    };
    for (const Case& c : cases) {
        for (const char* flag : {"--help", "-h"}) {
            const auto result = run_quarnel({.args = {flag}, .env = c.env, .unset = {"LANG", "LC_ALL"}});
            EXPECT_EQ(result.exit_code, 0);
            EXPECT_EQ(result.out, cli::help_text(c.language)) << c.env.begin()->second;
            EXPECT_EQ(result.err, "");
        }
    }
    // Unlike the loop, this run leaves LANG and LC_ALL as the tests inherit them: the locale alone
    // must not change the help's language.
    const auto plain = run_quarnel({.args = {"--help"}, .unset = {"QUARNEL_LANG"}});
    EXPECT_EQ(plain.out, cli::help_text(state::UiLanguage::English));
}

// The help states the one-shot forms, the goal and the replay in the words the person is told
// elsewhere; its wrapping is undone before the words are looked for.
TEST(ProgramHelp, StatesTheOneShotFormsTheGoalAndTheReplay)
{
    const ProgramOutput run = run_quarnel({.args = {"--help"}, .unset = {"QUARNEL_LANG", "LANG", "LC_ALL"}});
    ASSERT_EQ(run.exit_code, 0);
    std::string flat;
    // Turns every run of blanks and newlines into one space and drops those at the start, so `turn
    // after\n      turn` becomes `turn after turn`. A phrase is then found wherever the help
    // happens to break its lines.
    for (const char c : run.out) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank || (!flat.empty() && flat.back() != ' '))
            flat += blank ? ' ' : c;
    }
    const std::string_view phrases[] = {
        "echo \"prompt\" | quarnel -p ",
        "so does `-p -`",
        "an empty `-p \"\"` is refused",
        "quarnel -p \"read @shot.png\" ",
        "or `-a shot.png`",
        "`-a -` reads an attachment from stdin, so the prompt is an argument",
        "turn after turn until it holds",
        "no ceiling by default",
        "--replay FILE with -p, --json or --rpc: a recorded scenario instead of the network",
    };
    for (const std::string_view phrase : phrases)
        EXPECT_NE(flat.find(phrase), std::string::npos) << phrase << "\n" << run.out;
}

// The help's row of a subcommand names the forms that the subcommand's own usage offers, so the
// help promises nothing that the command, run bare, does not do.
TEST(ProgramHelp, SubcommandRowsNameTheFormsTheirCommandsTake)
{
    const std::string help = run_quarnel({.args = {"--help"}, .unset = {"QUARNEL_LANG", "LANG", "LC_ALL"}}).out;
    // Returns the part of a help row between the command and its description. The 3 skips the
    // newline and the two spaces of indent, the 1 the space after the command; the form ends at
    // the first double space or newline, so `\n  quarnel doctor a|b  text` gives `a|b`.
    const auto row_form = [&](const std::string& command) {
        const size_t at = help.find("\n  " + command + " ");
        // An EXPECT and a plain return stand here because gtest's ASSERT macros return without a
        // value and cannot be used in a lambda that returns a string.
        EXPECT_NE(at, std::string::npos) << command;
        if (at == std::string::npos)
            return std::string();
        const size_t start = at + 3 + command.size() + 1;
        return help.substr(start, std::min(help.find("  ", start), help.find('\n', start)) - start);
    };
    // The result is a set, so neither the order of the words nor a repeated one matters to the
    // comparisons below. An empty text gives an empty set.
    const auto words_of = [](const std::string& text, char separator) {
        std::set<std::string> words;
        std::istringstream in(text);
        for (std::string word; std::getline(in, word, separator);)
            words.insert(word);
        return words;
    };

    // `quarnel doctor` alone prints its usage: the reports it names are the row's.
    const ProgramOutput doctor = run_quarnel({.args = {"doctor"}, .unset = {"QUARNEL_LANG", "LANG", "LC_ALL"}});
    EXPECT_EQ(doctor.exit_code, 1);
    std::set<std::string> reports;
    // Takes the word after each `quarnel doctor ` in the usage, up to a space, colon or newline:
    // `quarnel doctor claude-code [ACCOUNT]` gives `claude-code`. A report with several usage
    // lines is kept once.
    for (size_t at = doctor.out.find("quarnel doctor "); at != std::string::npos;
         at = doctor.out.find("quarnel doctor ", at + 1)) {
        const size_t start = at + std::string_view("quarnel doctor ").size();
        reports.insert(doctor.out.substr(start, doctor.out.find_first_of(" :\n", start) - start));
    }
    // Equality checks both directions: a report missing from the help's row fails, and so does one
    // that the command does not offer.
    EXPECT_EQ(words_of(row_form("quarnel doctor"), '|'), reports) << help;

    // `quarnel peers` lists: the row's options are those of its listing form.
    const ProgramOutput peers = run_quarnel({.args = {"peers", "--help"}, .unset = {"QUARNEL_LANG", "LANG", "LC_ALL"}});
    // The exact usage line is required first, since the options are then cut out of this constant
    // and not out of the output.
    const std::string listing = "\n  quarnel peers [list] [--json]\n";
    ASSERT_NE(peers.out.find(listing), std::string::npos) << peers.out;
    // The options start at 17, after the newline, two spaces, `quarnel peers` (13) and a space.
    // Taking 18 off the size also leaves out the last newline, so what is split is `[list]
    // [--json]`.
    const std::set<std::string> offered = words_of(listing.substr(17, listing.size() - 18), ' ');
    const std::set<std::string> shown = words_of(row_form("quarnel peers"), ' ');
    // An empty set is included in any other, so without this check a row that names no options
    // would pass the next one.
    EXPECT_FALSE(shown.empty()) << help;
    // The help may show fewer options than the command offers, but none beyond them. `includes`
    // needs both ranges sorted, which `std::set` gives.
    EXPECT_TRUE(std::ranges::includes(offered, shown)) << row_form("quarnel peers");
}

// Compares stderr as a whole, so a second line, or a startup trace printed along with the error,
// would fail the case.
TEST(ProgramErrors, CommandLineErrorsAreOneLineAfterThePrefixWithCodeTwo)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // An unknown flag is quoted without its value (`--bogus=1` as `--bogus`), and `-pv` is one
    // unknown flag, not `-p` and `-v` together. In the near-miss rows a missing letter (`doctr`,
    // `tokes`) and two swapped neighbours (`loign`) each count as one edit.
    const Case cases[] = {
        {{"--bogus"}, "quarnel: unknown flag `--bogus`; see --help\n"},
        {{"--bogus=1", "--startup-trace"}, "quarnel: unknown flag `--bogus`; see --help\n"},
        {{"--startup-trace", "-pv"}, "quarnel: unknown flag `-pv`; see --help\n"},
        {{"--audit=yes"}, "quarnel: --audit takes no value\n"},
        {{"--model"}, "quarnel: flag `--model` needs a value\n"},
        {{"-p", ""}, "quarnel: empty prompt: give the request as an argument, or `-p -` (or `-p` alone) to read it "
                     "from stdin\n"},
        {{"--questions"}, "quarnel: --questions is a flag of `quarnel --rpc`: the client says it shows the model's "
                          "questions to a person; an interactive session asks them anyway\n"},
        {{"auth", "list"}, "quarnel: `auth` has no `list` command; there are check, use, models, balance and import\n"},
        // A lone word one edit from a subcommand is refused before any provider is asked.
        {{"doctr"}, "quarnel: `doctr` is not a command: did you mean `doctor`? To ask the model, `quarnel -p doctr`\n"},
        {{"loign"}, "quarnel: `loign` is not a command: did you mean `login`? To ask the model, `quarnel -p loign`\n"},
        {{"tokes"}, "quarnel: `tokes` is not a command: did you mean `tokens`? To ask the model, `quarnel -p tokes`\n"},
    };
    for (const Case& c : cases) {
        const auto result = run_quarnel({.args = c.args, .unset = {"QUARNEL_LANG"}});
        EXPECT_EQ(result.exit_code, 2) << c.args[0];
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

// The help words of a subcommand print its help on stdout and end with 0, whatever the
// subcommand's own options are.
TEST(ProgramHelp, EachSubcommandAnswersItsHelpWordsWithItsHelp)
{
    // Each row needs at least two arguments, because the failure message below reads `args[1]`.
    // Only the start of the help is compared, so the rest can grow freely.
    struct Case {
        std::vector<std::string> args;
        std::string begins;
    };
    // `login`, `logout` and `auth` answer with one shared help text, so their rows expect the same
    // beginning.
    const std::string accounts = "Usage:\n  quarnel login PROVIDER[/ALIAS]\n";
    const Case cases[] = {
        {{"login", "--help"}, accounts},
        {{"logout", "-h"}, accounts},
        {{"auth", "--help"}, accounts},
        {{"login", "openai", "--key", "-", "--help"}, accounts},
        {{"cleanup", "--help"}, "usage: quarnel cleanup [--days N] [--yes] [--dry-run]\n"},
        {{"cleanup", "-h"}, "usage: quarnel cleanup [--days N] [--yes] [--dry-run]\n"},
        {{"doctor", "--help"}, "usage: quarnel doctor claude-code [ACCOUNT] [--latest|--update]\n"},
        {{"doctor", "help"}, "usage: quarnel doctor claude-code [ACCOUNT] [--latest|--update]\n"},
        // Every other subcommand reaches its own arm.
        {{"memory", "--help"}, "quarnel memory \u2014 the facts remembered"},
        {{"tokens", "--help"}, "quarnel tokens \u2014 where a session's input tokens went\n"},
        {{"self-install", "--help"}, "quarnel self-install \u2014 install this binary as the command\n"},
        {{"linear", "--help"}, "quarnel linear \u2014 the Linear workspace's issues by hand"},
        {{"composites", "--help"}, "quarnel composites \u2014 inspect composite models"},
        {{"rsi", "--help"}, "quarnel rsi \u2014 recursive self-improvement"},
        {{"peers", "--help"}, "quarnel peers \u2014 list running peers on this machine"},
        {{"lean", "--help"}, "quarnel lean \u2014 quarnel's built-in Lean 4 proof checker"},
        {{"image", "--help"}, "quarnel image \u2014 generate or edit images"},
        {{"update", "--help"}, "quarnel update \u2014 check for and install a newer quarnel release\n"},
        {{"usage", "--help"}, "usage: quarnel usage [ACCOUNT] [--claim-reset]\n"},
    };
    for (const Case& c : cases) {
        const auto result = run_quarnel({.args = c.args, .unset = {"QUARNEL_LANG"}});
        EXPECT_EQ(result.exit_code, 0) << c.args[0] << " " << c.args[1] << ": " << result.err;
        EXPECT_TRUE(result.out.starts_with(c.begins)) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // The shared accounts help lists the forms of `auth` but must not mention `quarnel usage`,
    // which has a help of its own in the table above.
    const auto accounts_help = run_quarnel({.args = {"auth", "--help"}, .unset = {"QUARNEL_LANG"}});
    EXPECT_NE(accounts_help.out.find("  quarnel auth check|use|models|balance|import\n"), std::string::npos)
        << accounts_help.out;
    EXPECT_EQ(accounts_help.out.find("quarnel usage"), std::string::npos) << accounts_help.out;
}

TEST(ProgramErrors, RussianTextAfterTheSamePrefix)
{
    // Same argument as in the first English case: the prefix, the quoted flag and the code 2 stay,
    // and only the words around them change.
    const auto result = run_quarnel({.args = {"--bogus"}, .env = {{"QUARNEL_LANG", "ru"}}});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "quarnel: неизвестный флаг `--bogus`; см. --help\n");
}

TEST(ProgramVersion, TheParserSendsALaterVersionFlagToTheDispatch)
{
    // `--version` alone is the reference, so no version text is written here. In the second run
    // the flag comes after another one, and the result must be the same bytes.
    const auto alone = run_quarnel({.args = {"--version"}});
    const auto parsed = run_quarnel({.args = {"--json", "-V"}});
    EXPECT_EQ(parsed.exit_code, 0);
    EXPECT_EQ(parsed.out, alone.out);
    EXPECT_EQ(parsed.err, "");
}

TEST(ProgramStartupTrace, OneLineWithBothPhasesInOrder)
{
    // The trace goes to stderr, which leaves stdout to the version text that `-V` prints.
    const auto result = run_quarnel({.args = {"--json", "-V", "--startup-trace"}});
    EXPECT_EQ(result.exit_code, 0);
    const auto at = numbers_in_form(result.err, R"({"startup_trace":{"phases":[{"name":"args","at_ns":#},)"
                                                R"({"name":"action","at_ns":#}],"total_ns":#}})"
                                                "\n");
    // The ASSERT must come before the reads of `*at`: an output of another shape gives no numbers
    // at all.
    ASSERT_TRUE(at) << result.err;
    ASSERT_EQ(at->size(), 3u);
    // The numbers are the time of `args`, the time of `action` and the total, in that order. Equal
    // values are allowed, since two readings of a clock may fall on the same tick.
    EXPECT_LE((*at)[0], (*at)[1]);
    EXPECT_LE((*at)[1], (*at)[2]);
    // jq reads it too.
    const auto jq = run_program("/usr/bin/jq", {.args = {"-e", ".startup_trace.phases | length == 2"}, .stdin_text = result.err});
    EXPECT_EQ(jq.exit_code, 0) << jq.err;

    // Without the flag nothing is traced, and a command line that fails to parse prints its error
    // alone even though `--startup-trace` came before the bad flag.
    const auto without = run_quarnel({.args = {"--json", "-V"}});
    EXPECT_EQ(without.err, "");
    const auto failed = run_quarnel({.args = {"--startup-trace", "--nope"}, .unset = {"QUARNEL_LANG"}});
    EXPECT_EQ(failed.err, "quarnel: unknown flag `--nope`; see --help\n");
}

// Modes whose subsystems are not built answer plainly, on the stream each mode uses, with a
// failure code: never a silent success.
TEST(ProgramModes, ModesNotBuiltYetSaySoWithAFailureCode)
{
    // Serves as both data and working directory, so the run neither finds nor leaves anything in
    // the person's own.
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int code;
    };
    const Case cases[] = {
        // Without a terminal the interactive mode is refused.
        {{}, "", "quarnel: the interactive mode is unavailable (the standard input and output are not a terminal); use `quarnel -p \"prompt\"`\n", 2},
    };
    for (const Case& c : cases) {
        const auto result = run_quarnel({.args = c.args, .env = {{"XDG_DATA_HOME", dir.path().string()}},
                                         .unset = {"QUARNEL_LANG"}, .cwd = dir.path().string()});
        // The argument list may be empty, as in the row above, so `args[0]` cannot be read without
        // asking first.
        const std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(result.exit_code, c.code) << what;
        EXPECT_EQ(result.out, c.out) << what;
        EXPECT_EQ(result.err, c.err) << what;
    }
}

TEST(ProgramModes, RussianRefusalOfAnEmptyPrompt)
{
    // `-p` without a value reads the prompt from stdin, and a prompt of nothing but blanks counts
    // as empty. It is refused with 2, like the empty argument `-p ""`.
    const auto result = run_quarnel({.args = {"-p"}, .env = {{"QUARNEL_LANG", "ru"}}, .stdin_text = " \n"});
    EXPECT_EQ(result.err, "ошибка: пустой запрос: передайте текст аргументом или через stdin\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, 2);
}

TEST(ProgramModes, JsonOutputIsReadByJq)
{
    // The vectors are spelled out because nested braces alone give a range-for no type to deduce.
    // The quotes inside the first prompt would spoil the JSON if they reached the output
    // unescaped.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "-p", "hi \"quoted\""},
                                                 std::vector<std::string>{"--json", "--goal", "tests pass"}}) {
        const auto result = run_quarnel({.args = args});
        // With `-e` jq's exit code follows its last result: a false or null one gives 1, and text
        // that is not JSON fails as well. So a code of 0 means that stdout parsed and that its
        // last value was an error object.
        const auto jq = run_program("/usr/bin/jq", {.args = {"-e", ".type == \"error\""}, .stdin_text = result.out});
        EXPECT_EQ(jq.exit_code, 0) << result.out << jq.err;
    }
}

// Ctrl+C and SIGTERM mean the same to a one-shot run: while it waits for its prompt on
// standard input, either ends it at once with 130 (not by the signal's own default action).
TEST(ProgramInterrupt, StopSignalsWhileWaitingForThePromptEndWith130)
{
    // Waits (bounded) until quarnel blocks reading fd 0, then signals it.
    const std::string script = R"sh(
        dir=$(mktemp -d); mkfifo "$dir/in"; exec 3<>"$dir/in"
        "$1" -p - <&3 >/dev/null 2>&1 &
        pid=$!; i=0
        while [ $i -lt 3000 ]; do
            [ "$(cut -d' ' -f1,2 /proc/$pid/syscall 2>/dev/null)" = "0 0x0" ] && break
            sleep 0.01; i=$((i+1))
        done
        kill -$2 $pid; wait $pid; code=$?; rm -rf "$dir"; echo $code)sh";
    // In the script `$1` is the program and `$2` the signal. The fifo is held open for reading and
    // writing, so the read of the prompt blocks and never sees an end of input. `0 0x0` in /proc
    // is system call 0, `read` on x86-64, on descriptor 0. Death by SIGTERM's default action would
    // give 143, and a shell without job control starts background commands with SIGINT ignored, so
    // both need the program's own handling to end with 130.
    for (const char* signal : {"TERM", "INT"}) {
        const auto result = run_program("/bin/sh", {.args = {"-c", script, "sh", quarnel_path(), signal}});
        EXPECT_EQ(result.out, "130\n") << signal << result.err;
    }
}

// Tells three failures apart: no place to look at all, a place without sessions for this
// directory, and a named session that is not among them. They share the exit code 1 and leave
// stdout empty.
TEST(ProgramExport, FailuresOfFindingTheSession)
{
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::vector<std::string> unset;
        std::string err;
    };
    const std::string data = dir.path().string();
    // An empty XDG_DATA_HOME or HOME counts as unset, as the second row shows. The `--html` row
    // has only HOME to go by and still gets as far as finding no sessions.
    const Case cases[] = {
        {{"--export"}, {}, {"XDG_DATA_HOME", "LOCALAPPDATA", "HOME"},
         "quarnel: the session directory was not found: nowhere to look\n"},
        {{"--export"}, {{"XDG_DATA_HOME", ""}, {"HOME", ""}}, {"LOCALAPPDATA"},
         "quarnel: the session directory was not found: nowhere to look\n"},
        {{"--export"}, {{"XDG_DATA_HOME", data}}, {}, "quarnel: there are no sessions in this directory yet\n"},
        {{"--export", "--html"}, {{"HOME", data}}, {"XDG_DATA_HOME", "LOCALAPPDATA"},
         "quarnel: there are no sessions in this directory yet\n"},
        {{"--export=abc"}, {{"XDG_DATA_HOME", data}}, {}, "quarnel: there is no session `abc` for this directory\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> unset = c.unset;
        // Added for every row, since the expected messages are the English ones.
        unset.push_back("QUARNEL_LANG");
        const auto result = run_quarnel({.args = c.args, .env = c.env, .unset = unset, .cwd = data});
        EXPECT_EQ(result.exit_code, 1) << c.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
    // The name of the session is a separate word here and is joined with `=` in the table; both
    // forms reach the same refusal.
    const auto russian = run_quarnel({.args = {"--export", "abc"}, .env = {{"XDG_DATA_HOME", data}, {"QUARNEL_LANG", "ru"}},
                                      .cwd = data});
    EXPECT_EQ(russian.err, "quarnel: для этого каталога нет сессии `abc`\n");
}

// With a Russian UI the subcommands' own failures and usage texts are Russian after the
// same prefixes and with the same exit codes.
TEST(ProgramRussian, SubcommandMessagesFollowTheUiLanguage)
{
    TempDir dir;
    // `data_dir` chooses between a temporary directory in XDG_DATA_HOME and HOME, and neither
    // variable being set. `err_start` and `out_start` are beginnings, so an empty one accepts
    // whatever that stream holds.
    struct Case {
        std::vector<std::string> args;
        bool data_dir;
        uint8_t exit_code;
        std::string err_start;
        std::string out_start;
    };
    const std::string nowhere = "каталог сессий не найден: искать негде\n";
    const Case cases[] = {
        {{"tokens"}, false, 1, "quarnel tokens: " + nowhere, ""},
        {{"tokens", "--today"}, false, 1, "quarnel tokens: " + nowhere, ""},
        {{"rsi", "audit"}, false, 1, "quarnel rsi: " + nowhere, ""},
        {{"--export"}, false, 1, "quarnel: " + nowhere, ""},
        {{"tokens"}, true, 1, "quarnel tokens: в этом каталоге ещё нет сессий\n", ""},
        {{"doctor"}, true, 1, "", "использование: quarnel doctor claude-code [АККАУНТ] [--latest|--update]\n"},
        {{"doctor", "bogus"}, true, 1, "", "использование: quarnel doctor claude-code"},
    };
    const std::string data = dir.path().string();
    for (const Case& c : cases) {
        std::map<std::string, std::string> env = {{"QUARNEL_LANG", "ru"}};
        // Always removed, because a value inherited from the machine could give the program a
        // place to look and so spoil the rows that expect none.
        std::vector<std::string> unset = {"LOCALAPPDATA"};
        if (c.data_dir) {
            env["XDG_DATA_HOME"] = data;
            env["HOME"] = data;
        } else {
            unset.insert(unset.end(), {"XDG_DATA_HOME", "HOME"});
        }
        const auto result = run_quarnel({.args = c.args, .env = env, .unset = unset, .cwd = data});
        const std::string shown = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(result.exit_code, c.exit_code) << shown;
        EXPECT_TRUE(result.err.starts_with(c.err_start)) << shown << "\n" << result.err;
        EXPECT_TRUE(result.out.starts_with(c.out_start)) << shown << "\n" << result.out;
        // A usage text that begins in Russian must not fall back to the English word further down.
        if (c.out_start.starts_with("использование")) {
            EXPECT_EQ(result.out.find("usage"), std::string::npos) << result.out;
        }
    }
    // The claude-code report's update line reads the same whether claude is installed or not.
    const auto doctor = run_quarnel({.args = {"doctor", "claude-code"},
                                     .env = {{"QUARNEL_LANG", "ru"}, {"XDG_CONFIG_HOME", data}, {"HOME", data}},
                                     .unset = {"QUARNEL_CONFIG_DIR"},
                                     .cwd = data});
    EXPECT_NE(doctor.out.find("  обновление  авто — quarnel сам запускает `claude update`, когда API отвергает версию"),
              std::string::npos)
        << doctor.out;
    // The English wording of the update line must be gone, not merely joined by the Russian one
    // checked above.
    EXPECT_EQ(doctor.out.find("once a day"), std::string::npos) << doctor.out;
}

} // namespace
} // namespace quarnel::test
