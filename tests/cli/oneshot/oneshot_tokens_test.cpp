// `quarnel tokens` and `quarnel rsi audit` over a session that `quarnel -p` recorded against the
// scripted provider: the per-session report and the journal audit as a person reads them, the
// report's head naming the session and, without a price, how to give one, in the UI language.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;
using quarnel::test::OneshotHome;
using quarnel::test::OneshotPlace;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;

// The steps share one home and build on each other: the check for a directory with no sessions
// runs before the recording, and the later ones count on exactly one session with one request. A
// second `quarnel -p` run added anywhere in between would change the figures in the daily summary
// and in the audit.
TEST(OneshotTokens, TheRecordedSessionIsReportedAndAudited)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    const ProgramOutput none = home.quarnel({"tokens"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("there are no sessions in this directory yet"), std::string::npos) << none.err;

    // The scripted answer carries no usage, so the 12 input and 5 output tokens expected below are
    // not set in this test. With nothing read from a cache, all 12 count as uncached, which gives
    // the 100.0% and the cache hit of 0.0%.
    OneshotProvider provider("chat", R"([{"text":"Done"}])");
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const ProgramOutput report = home.quarnel({"tokens", "--steps", "--price", "3/15"});
    ASSERT_EQ(report.exit_code, 0) << report.err;
    // The match starts at the separator after the varying part of the head, so the session's id
    // need not be known yet. The plain `1 request · 1 turn` also pins the singular forms.
    EXPECT_NE(report.out.find(" · test-model@openai · 1 request · 1 turn · 0 folds · old tool results cleared 0 times\n"),
              std::string::npos)
        << report.out;
    EXPECT_NE(report.out.find(" at $3/15 a million in/out: the input "), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("\nwhat each measure would have saved on this session (estimate):\n"), std::string::npos);
    EXPECT_NE(report.out.find("\n step  reqs     input"), std::string::npos) << report.out;

    const ProgramOutput today = home.quarnel({"tokens", "--today"});
    ASSERT_EQ(today.exit_code, 0) << today.err;
    // The wait is the run's own and varies.
    EXPECT_TRUE(today.out.starts_with("tokens · today (UTC) · this project · 1 session(s) · 1 reqs\n  input 12 · uncached 12 "
                                      "(100.0%) · cache hit 0.0% · output 5 · LLM wait "))
        << today.out;
    // This match picks up right behind the varying wait, at the `s` of its seconds, so the two
    // checks together cover the text on both sides of the number.
    EXPECT_NE(today.out.find("s\n\nby cache reason (why):\n  first           1 reqs"), std::string::npos) << today.out;
    const ProgramOutput json = home.quarnel({"tokens", "--days", "7", "--all-projects", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // The JSON goes to Python on its standard input, and the expected line is what Python prints:
    // the boolean comes out as `True` and the list of models in single quotes.
    const ProgramOutput read = quarnel::test::run_python(
        "import json,sys\nr=json.load(sys.stdin)\nprint(r['days'], r['all_projects'], r['sessions'], r['requests'], "
        "[m['model'] for m in r['by_model']], r['top_sessions'][0]['requests'])",
        json.out);
    EXPECT_EQ(read.out, "7 True 1 1 ['test-model@openai'] 1\n") << read.err << json.out;
    // An unknown flag ends with 2, while a missing session ends with 1, so a script can tell wrong
    // usage from an absent session.
    EXPECT_EQ(home.quarnel({"tokens", "--bogus"}).exit_code, 2);

    // The session named by its id (the report's head names it), and --last going back to the last one.
    ASSERT_TRUE(report.out.starts_with("session ")) << report.out;
    // "session " is 8 bytes, so the id starts at index 8, and the position of the separator less 8
    // is its length. With an id of 15 characters the separator is found at 23, and 23 - 8 = 15.
    // The escaped bytes are the UTF-8 form of the middle dot written out elsewhere. The check
    // above must come first, as the fixed offset holds for that opening word alone.
    const std::string id = report.out.substr(8, report.out.find(" \xC2\xB7 ") - 8);
    const ProgramOutput named = home.quarnel({"tokens", id});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_TRUE(named.out.starts_with("session " + id + " \xC2\xB7 test-model@openai")) << named.out;
    // A name that no session has is reported as such: the directory has sessions.
    const ProgramOutput unknown = home.quarnel({"tokens", "no-such-session"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "quarnel tokens: there is no session `no-such-session` for this directory\n");
    EXPECT_EQ(unknown.out, "");
    // The name before `--last` is the one just refused, so exit code 0 and the recorded id in the
    // head show that the later flag replaces the name instead of being checked along with it.
    const ProgramOutput last = home.quarnel({"tokens", "no-such-session", "--last"});
    EXPECT_EQ(last.exit_code, 0) << last.err;
    EXPECT_TRUE(last.out.starts_with("session " + id + " \xC2\xB7 ")) << last.out;

    // No `--since` is given here, so the 7d in the head is the default window.
    const ProgramOutput audit = home.quarnel({"rsi", "audit"});
    ASSERT_EQ(audit.exit_code, 0) << audit.err;
    EXPECT_TRUE(audit.out.starts_with("RSI audit (7d · 1 sessions scanned, 0 skipped)\n  turns: 1 · requests: 1"))
        << audit.out;
    EXPECT_NE(audit.out.find("\nBy model:\n  - test-model@openai: 1 sessions · 1 req"), std::string::npos) << audit.out;

    // The window its help offers; the options it does not know are named back with the help.
    const ProgramOutput all_time = home.quarnel({"rsi", "audit", "--since", "ALL"});
    ASSERT_EQ(all_time.exit_code, 0) << all_time.err;
    // The value was typed as `ALL` and the head shows `all`: the word is taken in any of these
    // letter cases and printed in its lower-case form.
    EXPECT_TRUE(all_time.out.starts_with("RSI audit (all · 1 sessions scanned, 0 skipped)\n")) << all_time.out;
    const ProgramOutput day = home.quarnel({"rsi", "audit", "--since", "24h"});
    ASSERT_EQ(day.exit_code, 0) << day.err;
    EXPECT_TRUE(day.out.starts_with("RSI audit (24h · 1 sessions scanned")) << day.out;
    // One refused command line and the text expected after the "quarnel rsi: " prefix.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The four ways to be refused: a window of zero length, an option without its value, an
    // unknown option and a stray word. The last two share one wording. The match on stderr ends at
    // the blank line after the message, so the help text that follows can change without touching
    // these cases.
    for (const Case& c : std::vector<Case>{
             {{"rsi", "audit", "--since", "0d"}, "--since '0d': expected duration like 7d, 24h, 30m or all"},
             {{"rsi", "audit", "--since"}, "--since requires a value"},
             {{"rsi", "audit", "--bogus"}, "unexpected argument '--bogus' for rsi audit"},
             {{"rsi", "audit", "extra"}, "unexpected argument 'extra' for rsi audit"},
         }) {
        const ProgramOutput refused = home.quarnel(c.args);
        EXPECT_EQ(refused.exit_code, 2) << c.message;
        EXPECT_TRUE(refused.err.starts_with("quarnel rsi: " + c.message + "\n\n")) << refused.err;
    }
}

// `rsi audit --json` over a session whose second request lost the cached prefix and whose read
// failed: the figures of the text report, keyed in their fixed order, the session among the hot ones.
TEST(OneshotTokens, TheAuditIsWrittenAsJson)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    // With no session recorded the audit still succeeds and writes the full set of keys, whereas
    // `quarnel tokens` in an empty directory ends with 1.
    const ProgramOutput empty = home.quarnel({"rsi", "audit", "--json"});
    ASSERT_EQ(empty.exit_code, 0) << empty.err;
    // The keys in the order they must be written. Python's `json.load` keeps the order of an
    // object's members, so joining the loaded dict gives that order back, and a key that is moved,
    // added or dropped breaks the comparison. The same list is used again for the audit of a
    // recorded session, so an empty audit and a filled one must have the same shape.
    const std::string keys = "project_dir all_projects since sessions_scanned sessions_skipped turns requests "
                             "counted_requests input_tokens output_tokens cache_read_tokens cache_write_tokens "
                             "cache_hit_pct why unexplained_misses prefix_drops folds clearings memory_facts "
                             "memory_dupes memory_revised oversized_results oversized_bytes lean_checks lean_ok "
                             "lean_sorry lean_custom_axiom lean_failed todo repeated_reads tool_errors models "
                             "hot_sessions signals";
    const std::string read_keys = "import json,sys\nr=json.load(sys.stdin)\nprint(' '.join(r))\n";
    EXPECT_EQ(quarnel::test::run_python(read_keys, empty.out).out, keys + "\n") << empty.out;
    EXPECT_TRUE(empty.out.ends_with("}\n")) << empty.out;

    // Two requests: 30000 input tokens with 20000 cached, then 7000 with 1000 cached. The cached
    // part falls from 20000 to 1000 with no fold, clearing or model switch in between, which is
    // what makes the second one an unexplained miss and a prefix drop. No file `nope.txt` is
    // created in the home, so the read gives the one tool error.
    OneshotProvider provider(
        "chat", R"([{"tool":"read","args":{"path":"nope.txt"},"usage":{"prompt_tokens":30000,"completion_tokens":5,)"
                R"("prompt_tokens_details":{"cached_tokens":20000}}},)"
                R"({"text":"Done","usage":{"prompt_tokens":7000,"completion_tokens":5,)"
                R"("prompt_tokens_details":{"cached_tokens":1000}}}])");
    const ProgramOutput run =
        home.quarnel({"-p", "read it", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The text report is taken from the same session as the JSON, so that the id from the JSON can
    // be looked up in it further down.
    const ProgramOutput text = home.quarnel({"rsi", "audit"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("RSI audit (7d · 1 sessions scanned, 0 skipped)\n")) << text.out;
    const ProgramOutput json = home.quarnel({"rsi", "audit", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // Each `print` makes one line, eight in all, and the checks below go by their index. The
    // session id differs from run to run, so it is cut from the values of the hot session with
    // `[1:]` and printed on a line of its own. Of the project folder, which varies too, just the
    // leading slash is tested.
    const std::string read_figures =
        "import json,sys\nr=json.load(sys.stdin)\nprint(' '.join(r))\n"
        "print(r['since'], r['all_projects'], r['sessions_scanned'], r['turns'], r['requests'], r['input_tokens'],"
        " r['cache_read_tokens'], r['cache_hit_pct'], r['why'], r['unexplained_misses'], r['prefix_drops'])\n"
        "print(r['todo'])\nprint(r['tool_errors'])\nprint(r['models'])\n"
        "h=r['hot_sessions']\nprint(len(h), list(h[0]), list(h[0].values())[1:])\nprint(h[0]['session_id'])\n"
        "print([(s['severity'], s['category']) for s in r['signals']], r['project_dir'].startswith('/'))\n";
    const ProgramOutput figures = quarnel::test::run_python(read_figures, json.out);
    const std::vector<std::string> lines = quarnel::test::output_lines(figures.out);
    // The lines are indexed from 0 to 7 below. If the script fails on a missing key it prints
    // fewer, and stopping here shows its error and the JSON instead of reading past the end of the
    // vector.
    ASSERT_EQ(lines.size(), 8u) << figures.err << json.out;
    EXPECT_EQ(lines[0], keys);
    // 21000 of 37000 input tokens read from the cache: 56.76 rounds to 56.8.
    EXPECT_EQ(lines[1], "7d False 1 1 2 37000 21000 56.8 {'first': 1, 'cold': 0, 'clear': 0, 'fold': 0, 'switch': 0, "
                        "'none': 1} 1 1");
    EXPECT_EQ(lines[2], "{'calls': 0, 'arg_bytes': 0, 'arg_bytes_avg': 0, 'solo_steps': 0, 'solo_pct': 0, 'state_only': "
                        "0, 'state_only_pct': 0, 'steps_sent': 0, 'textless_steps': 0, 'textless_pct': 0, "
                        "'reused_numbers': 0}");
    EXPECT_EQ(lines[3], "[{'tool': 'read', 'count': 1, 'sample': 'nope.txt: there is no such file'}]");
    // The model's row sums both requests: 30000 + 7000 input, 5 + 5 output and 20000 + 1000 cached
    // tokens. With a single model in the session it must agree with the totals checked above.
    EXPECT_EQ(lines[4], "[{'model': 'test-model@openai', 'sessions': 1, 'requests': 2, 'input_tokens': 37000, "
                        "'output_tokens': 10, 'cache_read_tokens': 21000, 'cache_hit_pct': 56.8}]");
    EXPECT_EQ(lines[5], "1 ['session_id', 'model', 'unexplained_misses', 'prefix_drops', 'oversized_results', "
                        "'tool_errors'] ['test-model@openai', 1, 1, 0, 1]");
    // The same session the text names among its anomalies.
    EXPECT_NE(text.out.find("\nTop anomaly sessions:\n  - " + lines[6] + " ("), std::string::npos) << text.out;
    EXPECT_EQ(lines[7], "[('high', 'context')] True");

    // Over all projects one more key, `projects_scanned`, comes in between `all_projects` and
    // `since`. The first four keys are enough to show its place, as the order of the others is
    // pinned above.
    const ProgramOutput all = home.quarnel({"rsi", "audit", "--since", "all", "--all-projects", "--json"});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    const ProgramOutput whole = quarnel::test::run_python(
        "import json,sys\nr=json.load(sys.stdin)\nk=list(r)\nprint(k[:4], r['since'], r['projects_scanned'],"
        " r['sessions_scanned'], r['requests'], 'prev_window' in r)\n",
        all.out);
    EXPECT_EQ(whole.out, "['project_dir', 'all_projects', 'projects_scanned', 'since'] all 1 1 2 False\n")
        << whole.err << all.out;
}

// The words of `tokens` as its help gives them: help on stdout with 0; a usage error on stderr
// with a blank line and the help after it, and 2.
// A session continued inside the window whose only answered request lies before it: the window
// counts the one turn typed inside it, no request, and the session still under its model.
TEST(OneshotTokens, AWindowCountsOnlyWhatLiesInsideButTheSessionStillUnderItsModel)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    // The provider's script runs on across both runs of the program: the first gets the answer,
    // the second gets the 401. The second turn is therefore typed and recorded but has no answered
    // request.
    OneshotProvider provider("chat", R"([{"text":"Done"},{"status":401,"body":"{\"error\":{\"message\":\"bad key\"}}"}])");
    const std::string url = provider.url("/v1/chat/completions");
    // The first request falls out of a five-second window: its run keeps a clock ten seconds
    // behind (libfaketime, which the dynamic linker finds in the system's library folder; timers
    // keep the real monotonic clock).
    const ProgramOutput first = home.quarnel({"-p", "hello", "--model", "test-model@openai", "--url", url},
                                             {{"LD_PRELOAD", "/usr/$LIB/faketime/libfaketime.so.1"},
                                              {"FAKETIME", "-10"},
                                              {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                                              {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    // The link order check is turned off for a build with AddressSanitizer, whose runtime
    // otherwise refuses to start when another library is loaded ahead of it, as a preloaded one
    // is. Other builds ignore that variable. The faked clock is given to this run alone, so the
    // following ones stamp their records with the real time.
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const ProgramOutput again = home.quarnel({"-p", "-c", "again", "--model", "test-model@openai", "--url", url});
    ASSERT_EQ(again.exit_code, 1) << again.err;
    // The first turn is stamped at least ten seconds before this moment, the second just now, so a
    // window of five seconds parts them. The second turn must still be inside when both the text
    // and the JSON audit run, so slow steps do not belong between that run and these two.
    const ProgramOutput text = home.quarnel({"rsi", "audit", "--since", "5s"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("RSI audit (5s \xC2\xB7 1 sessions scanned, 0 skipped)\n  turns: 1 \xC2\xB7 requests: 0"))
        << text.out;
    // The row stands with 0 requests: the model is known from the session and not from a request
    // inside the window.
    EXPECT_NE(text.out.find("\nBy model:\n  - test-model@openai: 1 sessions \xC2\xB7 0 req"), std::string::npos) << text.out;
    const ProgramOutput json = home.quarnel({"rsi", "audit", "--since", "5s", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const ProgramOutput read = quarnel::test::run_python(
        "import json,sys\nr=json.load(sys.stdin)\nprint(r['turns'], r['requests'], "
        "[(m['model'], m['sessions'], m['requests']) for m in r['models']])",
        json.out);
    EXPECT_EQ(read.out, "1 0 [('test-model@openai', 1, 0)]\n") << read.err << json.out;
    // The whole history counts both turns and the answered request.
    const ProgramOutput all = home.quarnel({"rsi", "audit", "--since", "all"});
    ASSERT_EQ(all.exit_code, 0) << all.err;
    // Even over the whole history the request answered with 401 is not counted: two turns, one
    // request.
    EXPECT_TRUE(all.out.starts_with("RSI audit (all \xC2\xB7 1 sessions scanned, 0 skipped)\n  turns: 2 \xC2\xB7 requests: 1"))
        << all.out;
}

// Nothing is recorded in this home and no key is set. The words are judged before any session is
// looked for, so a bad one ends with 2 and its own message, not with the 1 that stands for a
// directory without sessions.
TEST(OneshotTokens, TheWordsAreReadAsTheHelpSays)
{
    OneshotHome home(OneshotPlace{{{"QUARNEL_LANG", "en"}}});
    // The bytes are the UTF-8 form of the dash. The string is the first line of the help with its
    // blank line, and it serves both as the start of stdout when help is asked for and as what
    // must follow a refusal on stderr.
    const std::string help_start = "quarnel tokens \xE2\x80\x94 where a session's input tokens went\n\n";
    for (const char* word : {"--help", "-h", "help"}) {
        const ProgramOutput help = home.quarnel({"tokens", word});
        EXPECT_EQ(help.exit_code, 0) << word << help.err;
        EXPECT_TRUE(help.out.starts_with(help_start)) << word << help.out;
        EXPECT_EQ(help.err, "") << word;
    }
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // Beside missing values and plain non-numbers, the table holds the values a number parser may
    // let through: `nan`, `inf` and `infinity` are valid floating-point text, yet no price, and
    // `0` and `1.5` are numbers, yet no count of days. A value joined with `=` is refused as an
    // unknown flag. In the last case the words are read from left to right, so the bad flag wins
    // over the `--help` after it.
    const std::vector<Case> cases = {
        {{"--top", "x"}, "--top x: not a number"},
        {{"--top", "-3"}, "--top -3: not a number"},
        {{"--top"}, "--top wants a number"},
        {{"--days", "0"}, "--days 0: expected a positive integer"},
        {{"--days", "1.5"}, "--days 1.5: expected a positive integer"},
        {{"--days"}, "--days wants a positive number"},
        {{"--price", "3"}, "--price 3: not IN/OUT"},
        {{"--price", "nan/nan"}, "--price nan/nan: not IN/OUT"},
        {{"--price", "1/inf"}, "--price 1/inf: not IN/OUT"},
        {{"--price", "infinity/2"}, "--price infinity/2: not IN/OUT"},
        {{"--price"}, "--price wants IN/OUT"},
        {{"--top=5"}, "--top=5: not a flag of tokens"},
        {{"--bogus", "--help"}, "--bogus: not a flag of tokens"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"tokens"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ProgramOutput out = home.quarnel(args);
        EXPECT_EQ(out.exit_code, 2) << c.message;
        // One comparison covers the message, the blank line and the start of the help, so nothing
        // may be printed between them. Stdout has to stay empty, which keeps the error out of a
        // file or pipe that takes the report.
        EXPECT_TRUE(out.err.starts_with("quarnel tokens: " + c.message + "\n\n" + help_start)) << out.err;
        EXPECT_EQ(out.out, "") << c.message;
    }
    // A count with its sign is a count.
    EXPECT_EQ(home.quarnel({"tokens", "--days", "+2", "--json"}).exit_code, 0);
}

// The language setting reaches the help as well as the usage errors, while the command's name and
// the flag the user typed stay as they are inside the translated sentence.
TEST(OneshotTokens, TheHelpInRussian)
{
    OneshotHome home(OneshotPlace{{{"QUARNEL_LANG", "ru"}}});
    const std::string help_start = "quarnel tokens \xE2\x80\x94 куда ушли входные токены сессии\n\n";
    const ProgramOutput help = home.quarnel({"tokens", "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with(help_start)) << help.out;
    const ProgramOutput refused = home.quarnel({"tokens", "--top=5"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(refused.err.starts_with("quarnel tokens: --top=5: неизвестный флаг tokens\n\n" + help_start))
        << refused.err;
}

// A read file's name, a tool name the model made up and an answer's excerpt may hold escape
// sequences: the report's rows show them made visible, on a terminal as through a pipe.
TEST(OneshotTokens, TheBlocksNamesAndExcerptsAreShownTerminalSafe)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    // The file has to exist under this very name for the read to succeed and be listed. A hex
    // escape in a C++ string takes in every hex digit that follows, so the character after `\x07`
    // must not be a digit or a letter from a to f; here the `n` ends it.
    quarnel::test::oneshot_write_file(home.dir / "\x1b]0;t\x07notes.txt", "some notes\n");
    OneshotProvider provider("chat", R"([{"tool":"read","args":{"path":"\u001b]0;t\u0007notes.txt"}},)"
                                     R"({"tool":"x\u001b[2Jname","args":{}},{"text":"\u001b]0;answer\u0007\u001b[2Jhi"}])");
    const ProgramOutput run =
        home.quarnel({"-p", "read it", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const ProgramOutput piped = home.quarnel({"tokens"});
    // `script` gives the command a terminal for its output and copies what it wrote (CR LF there).
    const ProgramOutput shown = [&] {
        // With `-e` the command's own exit code is passed on, without which the check of the exit
        // code below would test `script` itself. The typescript goes to /dev/null and the output
        // is taken from stdout. Dropping the carriage returns lets the same patterns match both
        // reports.
        ProgramOutput copied = home.shell("script -qec '\"$Q\" tokens' /dev/null");
        std::erase(copied.out, '\r');
        return copied;
    }();
    for (const ProgramOutput* report : {&piped, &shown}) {
        ASSERT_EQ(report->exit_code, 0) << report->err;
        const std::string& out = report->out;
        // Neither byte may be left anywhere in the report. They are shown in caret form, the byte
        // plus 0x40: 0x1b becomes `^[` and 0x07 becomes `^G`, so the sequence ESC `[2J` reads
        // `^[[2J` in the rows below.
        EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << out;
        const size_t heaviest = out.find("\nthe heaviest blocks (size × requests that carried it = tax):\n");
        const size_t files = out.find("\nfiles read (1 files, 0 reads of a file read before):\n");
        // Both headings must be found before the text is cut at them: `substr` throws when its
        // start is npos.
        ASSERT_NE(heaviest, std::string::npos) << out;
        ASSERT_NE(files, std::string::npos) << out;
        // The report is cut into sections because the same name is expected in more than one of
        // them. Searched as a whole, a correct row in one section would hide a missing row in
        // another.
        const std::string went = out.substr(0, heaviest);
        const std::string blocks = out.substr(heaviest, files - heaviest);
        EXPECT_NE(went.find("\n  tool calls: x^[[2Jname "), std::string::npos) << went;
        EXPECT_NE(blocks.find("\n  x^[[2Jname "), std::string::npos) << blocks;
        EXPECT_NE(blocks.find(" ^[]0;t^Gnotes.txt\n"), std::string::npos) << blocks;
        EXPECT_NE(blocks.find(" ^[]0;answer^G^[[2Jhi\n"), std::string::npos) << blocks;
        // The search starts at the heading of the files, so the row with the same name among the
        // blocks does not count.
        EXPECT_NE(out.find("  ^[]0;t^Gnotes.txt\n", files), std::string::npos) << out.substr(files);
    }
}

// A path the model read twice and a tool name it made up, both holding escape sequences: the
// audit's report shows them made visible; its JSON form keeps them as they were.
TEST(OneshotTokens, TheAuditShowsTheJournalsTextTerminalSafe)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    quarnel::test::oneshot_write_file(home.dir / "a\x1b[2Jb.txt", "some notes\n");
    // Both reads name the same path, which makes the row of repeated reads, and the third call
    // gives the tool error. The file holds a few bytes, so the size in that row is 0 KiB.
    OneshotProvider provider("chat", R"([{"tool":"read","args":{"path":"a\u001b[2Jb.txt"}},)"
                                     R"({"tool":"read","args":{"path":"a\u001b[2Jb.txt"}},)"
                                     R"({"tool":"x\u001b]0;t\u0007name","args":{}},{"text":"Done"}])");
    const ProgramOutput run =
        home.quarnel({"-p", "read it", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    const ProgramOutput audit = home.quarnel({"rsi", "audit"});
    ASSERT_EQ(audit.exit_code, 0) << audit.err;
    EXPECT_EQ(audit.out.find_first_of("\x1b\x07"), std::string::npos) << audit.out;
    EXPECT_NE(audit.out.find("\nTop repeated file reads:\n  - a^[[2Jb.txt (2x, 0 KiB)\n"), std::string::npos)
        << audit.out;
    // The made-up name stands twice in the row, as its label and quoted inside the error message,
    // and both must be made visible.
    EXPECT_NE(audit.out.find("\n  - x^[]0;t^Gname (1x): there is no tool `x^[]0;t^Gname`;"), std::string::npos)
        << audit.out;
    const ProgramOutput json = home.quarnel({"rsi", "audit", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // `repr` writes the control bytes as `\x1b` and `\x07`, so the comparison is of plain text,
    // hence the doubled backslashes in the expected string. The made-up tool is looked up in the
    // second row of `tool_errors`; were there one row fewer, the script would fail and print
    // nothing to stdout.
    const ProgramOutput read = quarnel::test::run_python(
        "import json,sys\nr=json.load(sys.stdin)\nprint(repr(r['repeated_reads'][0]['path']), "
        "repr(r['tool_errors'][1]['tool']))",
        json.out);
    EXPECT_EQ(read.out, "'a\\x1b[2Jb.txt' 'x\\x1b]0;t\\x07name'\n") << read.err << json.out;
}

// A pipe named like a journal beside a recorded session: the report of it says what it is, and
// the audit passes it over, both at once instead of waiting for a writer of the pipe.
TEST(OneshotTokens, APipeNamedLikeAJournalIsNoSession)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    OneshotProvider provider("chat", R"([{"text":"Done"}])");
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::filesystem::path sessions;
    // One project has recorded in this home, so the loop finds its one folder. The folder's name
    // need not be known here.
    for (const auto& entry : std::filesystem::directory_iterator(home.dir / "data" / "quarnel" / "sessions"))
        sessions = entry.path();
    // The name has the form the journals use, so the part before `.jsonl` can be given to `tokens`
    // as a session id.
    const std::filesystem::path pipe = sessions / "20000101-000000.jsonl";
    ASSERT_EQ(home.shell("mkfifo '" + pipe.string() + "'").exit_code, 0);

    // Opening a pipe for reading blocks until some process opens it for writing, and none does
    // here. The kind of file must therefore be known before the journal is read in the ordinary
    // way.
    const ProgramOutput report = home.quarnel({"tokens", "20000101-000000"}, {}, "", "20");
    EXPECT_EQ(report.exit_code, 1) << report.err;
    EXPECT_EQ(report.err, "quarnel tokens: " + pipe.string() + ": the journal is not a regular file\n");
    const ProgramOutput audit = home.quarnel({"rsi", "audit"}, {}, "", "20");
    EXPECT_EQ(audit.exit_code, 0) << audit.err;
    // The pipe shows up in the count of skipped sessions and the exit code stays 0: one unusable
    // entry does not stop the audit of the others.
    EXPECT_TRUE(audit.out.starts_with("RSI audit (7d · 1 sessions scanned, 1 skipped)\n")) << audit.out;
}

// Two sessions that spent the same: the daily summary lists them in session id order.
TEST(OneshotTokens, EqualSessionsAreListedInIdOrder)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    // Neither run has `-c`, so each starts a session of its own. Each also gets a fresh provider
    // with the same single answer, which makes the two spend the same.
    for (int i = 0; i < 2; ++i) {
        OneshotProvider provider("chat", R"([{"text":"Done"}])");
        const ProgramOutput run =
            home.quarnel({"-p", "hello", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const ProgramOutput json = home.quarnel({"tokens", "--today", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // The set of the uncached counts has to have one member. If the two sessions differed there, a
    // sorted list of ids could come from the order by amount and would not show how a tie is
    // settled.
    const ProgramOutput read = quarnel::test::run_python(
        "import json,sys\nr=json.load(sys.stdin)\nids=[s['id'] for s in r['top_sessions']]\n"
        "print(len(ids), ids == sorted(ids), len({s['uncached'] for s in r['top_sessions']}))",
        json.out);
    EXPECT_EQ(read.out, "2 True 1\n") << read.err << json.out;
}

// Hand-written journals of two projects: a low-hit request after a large one counts once, a broken
// line and yesterday's journal add nothing, and the project is named by the session's folder.
TEST(OneshotTokens, TheDailySummaryReadsEveryProjectsJournalsOfTheWindow)
{
    // No model is asked in this test, so there is no provider: the summary is made from the files
    // alone.
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_LANG", "en"}}});
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const std::string t = std::to_string(now);
    const std::filesystem::path sessions = home.dir / "data" / "quarnel" / "sessions";
    std::filesystem::create_directories(sessions / "0a1b");
    std::filesystem::create_directories(sessions / "2c3d");
    // Neighbouring literals are joined before `+` applies, so each "\n" ends the record in front
    // of it. The requests bring 10000 and 8000 input tokens; the second read 3000 of its 8000 from
    // the cache, 37.5%, and is the one low hit expected. The last line lacks its closing brace, so
    // its 999 must not turn up in the sum.
    quarnel::test::oneshot_write_file(
        sessions / "0a1b" / "s1.jsonl",
        R"({"id":1,"time":)" + t + R"(,"kind":"meta","cwd":"/home/me/alpha","model":"m1"})" "\n"
        R"({"id":2,"time":)" + t + R"(,"kind":"message","role":"assistant","usage":{"in":10000,"out":5}})" "\n"
        R"({"id":3,"time":)" + t + R"(,"kind":"message","role":"assistant","usage":{"in":8000,"cr":3000,"out":5}})" "\n"
        R"({"id":4,"time":)" + t + R"(,"kind":"message","usage":{"in":999},)" "\n");
    // This journal names no model, so its request is listed under `unknown`. The slash at the end
    // of the folder must not leave the project's name empty: `/srv/beta/` gives `beta`. The record
    // without a role still counts as a request.
    quarnel::test::oneshot_write_file(sessions / "2c3d" / "s2.jsonl",
                                      R"({"id":1,"time":)" + t + R"(,"kind":"meta","cwd":"/srv/beta/"})" "\n"
                                      R"({"id":2,"time":)" + t + R"(,"kind":"message","usage":{"in":100}})" "\n");
    const std::filesystem::path old = sessions / "2c3d" / "s0.jsonl";
    quarnel::test::oneshot_write_file(old, R"({"id":1,"time":)" + t + R"(,"kind":"message","usage":{"in":7777}})" "\n");
    // The record inside bears the present time, so what puts this journal outside the window is
    // the file's modification time. It has to be set after the writing, which would renew it. If
    // the file were read, the input would be 18100 + 7777 = 25877.
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));

    const ProgramOutput json = home.quarnel({"tokens", "--today", "--all-projects", "--json"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const ProgramOutput read = quarnel::test::run_python(
        "import json,sys\nr=json.load(sys.stdin)\n"
        "print(r['sessions'], r['requests'], r['input'], r['normal_low_hit_reqs'], "
        "sorted(s['project'] for s in r['top_sessions']), [m['model'] for m in r['by_model']])",
        json.out);
    // Two sessions and three requests: 10000 + 8000 + 100 = 18100.
    EXPECT_EQ(read.out, "2 3 18100 1 ['alpha', 'beta'] ['m1', 'unknown']\n") << read.err << json.out;
}

// Without --price the session is priced at its model's list price in models.toml, cache reads at
// the listed cached price; a given price wins over the list.
TEST(OneshotTokens, TheModelCatalogsListPricePricesTheSession)
{
    OneshotHome home(OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}, {"QUARNEL_LANG", "en"}}});
    // 1200000 input tokens, of which 1000000 came from the cache and 200000 did not, and 100000
    // output tokens. The counts are large so that each part of the price comes to whole cents.
    OneshotProvider provider("chat", R"([{"text":"Done","usage":{"prompt_tokens":1200000,"completion_tokens":100000,)"
                                     R"("total_tokens":1300000,"prompt_tokens_details":{"cached_tokens":1000000}}}])");
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "test-model@openai", "--url", provider.url("/v1/chat/completions")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // This report has to be made before models.toml is written, as it shows that the session has
    // no price without the list.
    const ProgramOutput unpriced = home.quarnel({"tokens"});
    ASSERT_EQ(unpriced.exit_code, 0) << unpriced.err;
    EXPECT_EQ(unpriced.out.find(" a million in/out"), std::string::npos) << unpriced.out;

    // Millionths of a dollar a million tokens: $2 in, $4 out, $0.50 a cached input token.
    std::filesystem::create_directories(home.dir / "config" / "quarnel");
    quarnel::test::oneshot_write_file(home.dir / "config" / "quarnel" / "models.toml",
                                      "version = 1\n\n[\"openai\"]\nupdated = 1\nmodels = [\n    \"test-model\",\n]\n"
                                      "input = [\n    2000000,\n]\noutput = [\n    4000000,\n]\n"
                                      "cached = [\n    500000,\n]\n");
    // The session was recorded before the list existed and is priced now: the price is looked up
    // when the report is made, not when the request is sent.
    const ProgramOutput listed = home.quarnel({"tokens"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // 200k uncached at $2 and 1M cached at $0.50: $0.90; 100k out at $4: $0.40.
    EXPECT_NE(listed.out.find("\n~$1.30 at $2/4 a million in/out: the input $0.90, the output $0.40\n"), std::string::npos)
        << listed.out;
    const ProgramOutput given = home.quarnel({"tokens", "--price", "1 / 2"});
    ASSERT_EQ(given.exit_code, 0) << given.err;
    // The listed price of a cached token is not mixed into a given price. The 200k uncached tokens
    // at $1 are $0.20, and the input of $0.30 leaves $0.10 for the 1M cached, a tenth of the given
    // input price. The listed $0.50 would have made it $0.70. The 100k output tokens at $2 are
    // $0.20. The spaces around the slash are accepted.
    EXPECT_NE(given.out.find("\n~$0.50 at $1/2 a million in/out: the input $0.30, the output $0.20\n"), std::string::npos)
        << given.out;
}

TEST(OneshotTokens, TheSessionReportNamesTheSessionAndAsksForAMissingPrice)
{
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", "[{\"text\":\"fine\"}]");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // The recorded event stream is served as the body of the one answer, so the program reads it
    // as it would read a live one.
    AnswerHost host(std::vector<HostAnswer>{{200, "text/event-stream", made.out, {}}});
    quarnel::test::OneshotHome home(
        quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}}});
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "custom-astra@openai", "--url", host.url("/v1/responses")});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    struct Case {
        std::vector<std::string> args;
        std::string lang;
        std::string start;
        std::string end; // empty: the report ends without the price line
    };
    // Both languages, each without a price and with one. The language is set for each report and
    // not for the home, so all four read the same recorded session.
    const Case cases[] = {
        {{"tokens"}, "en", "session ", "\nno list price for the model: --price IN/OUT prices it\n"},
        {{"tokens"}, "ru", "сессия ", "\nнет цены модели в каталоге: задайте её через --price IN/OUT\n"},
        {{"tokens", "--price", "3/15"}, "en", "session ", ""},
        {{"tokens", "--price", "3/15"}, "ru", "сессия ", ""},
    };
    for (const Case& c : cases) {
        // The trace tells the cases apart by language and number of words: `en 1` is the report
        // without a price, `en 3` the one with it.
        SCOPED_TRACE(c.lang + " " + std::to_string(c.args.size()));
        const ProgramOutput report = home.quarnel(c.args, {{"QUARNEL_LANG", c.lang}});
        EXPECT_EQ(report.exit_code, 0) << report.err;
        EXPECT_TRUE(report.out.starts_with(c.start)) << report.out;
        if (c.end.empty()) {
            // `--price IN/OUT` stands in the hint of both languages, so this one search rules it
            // out for either.
            EXPECT_EQ(report.out.find("--price IN/OUT"), std::string::npos) << report.out;
        } else {
            EXPECT_TRUE(report.out.ends_with(c.end)) << report.out;
            // Without a price no amount of money is shown, not even "<$0.01".
            EXPECT_EQ(report.out.find('$'), std::string::npos) << report.out;
        }
    }
}

// A session whose journal holds no record is told as empty by `tokens` and `--export` alike, in
// the UI language.
TEST(OneshotTokens, AnEmptySessionIsToldAsEmptyInTheUiLanguage)
{
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", "[{\"text\":\"fine\"}]");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    AnswerHost host(std::vector<HostAnswer>{{200, "text/event-stream", made.out, {}}});
    quarnel::test::OneshotHome home(
        quarnel::test::OneshotPlace{{{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}}});
    const ProgramOutput run =
        home.quarnel({"-p", "hello", "--model", "custom-astra@openai", "--url", host.url("/v1/responses")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::optional<std::filesystem::path> journal;
    // The search goes through the whole home because the folder of the project is not known here.
    // One session was recorded, so one journal is found.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir.path()))
        if (entry.path().extension() == ".jsonl")
            journal = entry.path();
    ASSERT_TRUE(journal);
    // Opening with `trunc` empties the file, and the temporary stream closes it at the end of the
    // statement, before the program is run again. The journal stays in place with no bytes, which
    // is a different case from a session that does not exist.
    std::ofstream(*journal, std::ios::trunc).flush();
    // The file beside the journal bears its full name with `.idx` added. It was made for the
    // records that are now gone, so it goes as well. `remove` returns false without an error when
    // there is no such file.
    std::filesystem::remove(journal->string() + ".idx");

    const std::string id = journal->stem().string();
    // Two languages and two commands make four runs. The match is on the end of stderr, since what
    // stands before the colon may differ between `tokens` and `--export`, while the sentence
    // itself must be the same.
    for (const auto& [lang, said] : {std::pair<std::string, std::string>{"en", ": the session is empty\n"},
                                     std::pair<std::string, std::string>{"ru", ": \xD1\x81\xD0\xB5\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F "
                                                                               "\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD0\xB0\n"}})
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"tokens", id}, std::vector<std::string>{"--export", id}}) {
            SCOPED_TRACE(lang + " " + args.front());
            const ProgramOutput told = home.quarnel(args, {{"QUARNEL_LANG", lang}});
            EXPECT_EQ(told.exit_code, 1) << told.out << told.err;
            EXPECT_TRUE(told.err.ends_with(said)) << told.err;
        }
}

} // namespace
