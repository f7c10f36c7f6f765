// The one-shot run through the built program: `quarnel -p`, `--json`, a prompt as arguments or on
// stdin, and `--replay`, against a model provider on loopback (provider_server.py) that speaks one
// wire dialect and logs every request it receives. Each run has a home of its own and a time-out.
#include "accounts/credentials/providers.h"
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::ONESHOT_RUN_SECONDS;
using quarnel::test::oneshot_python;
using quarnel::test::oneshot_python_reads;
using quarnel::test::oneshot_spawn;
using quarnel::test::oneshot_wait;
using quarnel::test::oneshot_write_file;
using quarnel::test::OneshotProvider;

// The run's home, without the Windows profile variables of the person running the tests either.
struct OneshotProgramHome : quarnel::test::OneshotHome {
    OneshotProgramHome() : OneshotHome(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}}) {}
};

const std::string ONESHOT_TOOL_THEN_TEXT = R"([{"tool":"read","args":{"path":"notes.txt"}},{"text":"Hello there"}])";

struct OneshotDialect {
    std::string name;
    std::string model;
    std::string path;     // the --url path
    std::string key_var;  // the provider's key variable
    std::string auth;     // python: the credential header as the server got it
};

const OneshotDialect ONESHOT_DIALECTS[] = {
    {"chat", "test-model@openai", "/v1/chat/completions", "OPENAI_API_KEY", "r['headers'].get('authorization')"},
    {"anthropic", "claude-x@anthropic", "/v1/messages", "ANTHROPIC_API_KEY", "r['headers'].get('x-api-key')"},
    {"responses", "gpt-x@openai", "/v1/responses", "OPENAI_API_KEY", "r['headers'].get('authorization')"},
    {"gemini", "gemini-x@google", "/v1beta/models/gemini-x:streamGenerateContent?alt=sse", "GEMINI_API_KEY",
     "r['headers'].get('x-goog-api-key')"},
};

// The person's words in a request body, by dialect.
std::string oneshot_prompt_words(const std::string& dialect)
{
    if (dialect == "gemini")
        return "[p.get('text') for c in r['body']['contents'] if c['role'] == 'user' for p in c['parts']]";
    if (dialect == "responses")
        return "[c.get('text') for m in r['body']['input'] if m.get('role') == 'user' for c in "
               "(m['content'] if isinstance(m['content'], list) else [{'text': m['content']}])]";
    return "[c.get('text') if isinstance(c, dict) else c for m in r['body']['messages'] if m['role'] == 'user' for c in "
           "(m['content'] if isinstance(m['content'], list) else [m['content']])]";
}

// Each dialect: the answer on stdout, nothing on stderr, exit 0; the server got two requests on
// the endpoint with the key, the person's words in the first and the batch's answer to the tool
// call in the second.
TEST(OneshotProgram, EachDialectAnswersThroughTheLocalProvider)
{
    for (const OneshotDialect& d : ONESHOT_DIALECTS) {
        SCOPED_TRACE(d.name);
        OneshotProvider server(d.name, ONESHOT_TOOL_THEN_TEXT);
        OneshotProgramHome home;
        // In yolo mode the call runs without a checker request (auto mode would ask the session's
        // own model about it on this endpoint).
        const ProgramOutput run =
            home.quarnel({"-p", "say", "hello", "--model", d.model, "--url", server.url(d.path)},
                            {{d.key_var, "sk-test-1"}, {"QUARNEL_PERMISSION", "yolo"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Hello there\n");
        EXPECT_EQ(run.err, "");
        const std::string log = server.log();
        EXPECT_EQ(oneshot_python_reads(log, "[(r['method'], r['path']) for r in lines]"),
                  "[('POST', '" + d.path + "'), ('POST', '" + d.path + "')]\n");
        const std::string key = d.name == "chat" || d.name == "responses" ? "Bearer sk-test-1" : "sk-test-1";
        EXPECT_EQ(oneshot_python_reads(log, "[" + d.auth + " for r in lines]"), "['" + key + "', '" + key + "']\n");
        EXPECT_EQ(oneshot_python_reads(log, "'say hello' in str([(" + oneshot_prompt_words(d.name) + ") for r in lines[:1]])"),
                  "True\n");
        // The batch answered the call (the loop's stand-in text is gone).
        EXPECT_EQ(oneshot_python_reads(log, "'tool-call execution is not available yet' in json.dumps(lines[1]['body'])"),
                  "False\n");
        if (d.name != "gemini") {
            EXPECT_EQ(oneshot_python_reads(log, "[r['body'].get('model') for r in lines]"),
                      "['" + d.model.substr(0, d.model.find('@')) + "', '" + d.model.substr(0, d.model.find('@')) +
                          "']\n");
        }
        if (d.name == "chat" || d.name == "anthropic" || d.name == "responses") {
            EXPECT_EQ(oneshot_python_reads(log, "[r['body'].get('stream') for r in lines]"), "[True, True]\n");
        }
    }
}

// --json: every line is one JSON object with a type; the text events make the answer, and the
// signature counts both exchanges' tokens.
TEST(OneshotProgram, JsonLinesOfATurn)
{
    for (const OneshotDialect& d : ONESHOT_DIALECTS) {
        SCOPED_TRACE(d.name);
        OneshotProvider server(d.name, ONESHOT_TOOL_THEN_TEXT);
        OneshotProgramHome home;
        const ProgramOutput run = home.quarnel({"--json", "say hello", "--model", d.model, "--url",
                                                        server.url(d.path)},
                                                 {{d.key_var, "sk-test-1"}});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(oneshot_python_reads(run.out, "all(isinstance(l, dict) and 'type' in l for l in lines)"), "True\n");
        EXPECT_EQ(oneshot_python_reads(run.out, "''.join(l['text'] for l in lines if l['type'] == 'text')"), "Hello there\n");
        EXPECT_EQ(oneshot_python_reads(run.out, "[(l['input'], l['output'], [b['model'] for b in l['by']]) for l in lines if "
                                        "l['type'] == 'signature']"),
                  "[(24, 10, ['" + d.model + "'])]\n");
        EXPECT_EQ(oneshot_python_reads(run.out, "lines[-1]['type']"), "signature\n");
        // It also counts the turn's requests and calls, and carries the newest request's usage.
        EXPECT_EQ(oneshot_python_reads(run.out, "[(l.get('requests'), l.get('calls'), l.get('request', {}).get('in')) "
                                                "for l in lines if l['type'] == 'signature']"),
                  "[(2, {'read': 1}, 12)]\n");
        const ProgramOutput jq = quarnel::test::run_program(
            "/usr/bin/timeout", {.args = {"30", "/usr/bin/jq", "-e", "-s", "all(.type)"}, .stdin_text = run.out});
        EXPECT_EQ(jq.exit_code, 0) << jq.out << jq.err;
    }
}

// The provider's rate-limit figures after an exchange are a budget line, so that a parent reading a
// subagent's lines sees how much of the account is left.
TEST(OneshotProgram, TheProvidersRateLimitsAreABudgetLine)
{
    OneshotProvider server("chat", R"([{"text":"ok","headers":{"x-ratelimit-remaining-requests":"99",
        "x-ratelimit-limit-requests":"100","x-ratelimit-remaining-tokens":"5000","x-ratelimit-limit-tokens":"10000",
        "x-ratelimit-reset-requests":"6s"}}])");
    OneshotProgramHome home;
    const ProgramOutput run = home.quarnel({"--json", "hi", "--model", "test-model@openai", "--url",
                                            server.url("/v1/chat/completions")},
                                           {{"OPENAI_API_KEY", "sk-test-1"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("\n{\"type\":\"budget\",\"requests_left\":99,\"requests_limit\":100,\"tokens_left\":5000,"
                           "\"tokens_limit\":10000,\"reset_in\":6}\n"),
              std::string::npos)
        << run.out;
}

// The prompt as one argument, as several words, on stdin (trimmed), and `-p -`.
TEST(OneshotProgram, ThePromptFromArgumentsOrStdin)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {"one argument", {"-p", "count to three"}, ""},
        {"words", {"count", "to", "three"}, ""},
        {"stdin", {"-p"}, "  count to three\n\n"},
        {"stdin with -p -", {"-p", "-"}, "count to three\n"},
        {"stdin under --json", {"--json"}, "count to three"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneshotProvider server("chat", R"([{"text":"1 2 3"}])");
        OneshotProgramHome home;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--model", "m@openai", "--url", server.url("/v1/chat/completions")});
        const ProgramOutput run = home.quarnel(args, {{"OPENAI_API_KEY", "sk-1"}}, c.input);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(oneshot_python_reads(server.log(), "[m['content'] for m in lines[0]['body']['messages'] if m['role'] == 'user']"),
                  "['count to three']\n");
    }
}

// Refusals before the turn: one line each (stderr in text mode, an error event on stdout under
// --json), exit 2, and no request sent.
TEST(OneshotProgram, RefusalsBeforeTheTurn)
{
    OneshotProgramHome probe;
    std::string providers;
    for (const quarnel::accounts::ProviderSpec& row : quarnel::accounts::PROVIDER_TABLE)
        providers += (providers.empty() ? "" : ", ") + std::string(row.name);
    oneshot_write_file(probe.dir / "empty.sse", "");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string input;
        std::string out;
        std::string err;
        int code;
    };
    const Case cases[] = {
        {"no key anywhere", {"-p", "hi"}, {}, "", "",
         "error: there is no key: sign in with `quarnel login deepseek` or set DEEPSEEK_API_KEY (another provider goes "
         "in the --provider flag: " + providers + ")\n",
         2},
        {"an empty prompt on stdin", {"-p"}, {}, " \n\t\n", "",
         "error: empty prompt: pass the text as an argument or on stdin\n", 2},
        {"an empty prompt on stdin, json", {"--json"}, {}, "\n", 
         "{\"type\":\"error\",\"message\":\"empty prompt: pass the text as an argument or on stdin\"}\n", "", 2},
        {"an empty prompt argument", {"-p", ""}, {}, "", "",
         "quarnel: empty prompt: give the request as an argument, or `-p -` (or `-p` alone) to read it from stdin\n", 2},
        {"a bad QUARNEL_PERMISSION", {"-p", "hi"}, {{"QUARNEL_PERMISSION", "sometimes"}, {"OPENAI_API_KEY", "k"}}, "",
         "", "error: QUARNEL_PERMISSION expects ask, auto or yolo, and what came was \"sometimes\"\n", 2},
        {"--check without --goal", {"-p", "hi", "--check", "make test", "--audit"}, {}, "", "",
         "error: --check needs --goal\n", 2},
        {"--final-check without --goal, json", {"--json", "hi", "--final-check", "make test"}, {}, "",
         "{\"type\":\"error\",\"message\":\"--final-check needs --goal\"}\n", "", 2},
        {"--replay of a missing file", {"-p", "hi", "--replay", (probe.dir / "missing.sse").string()}, {}, "", "",
         "error: " + (probe.dir / "missing.sse").string() + ": no such file\n", 2},
        // A refused attachment: the path as typed, the reason in the UI language.
        {"a missing attachment, Russian", {"-p", "hi", "--attach", (probe.dir / "missing.png").string()},
         {{"QUARNEL_LANG", "ru"}, {"OPENAI_API_KEY", "k"}}, "", "",
         "ошибка: " + (probe.dir / "missing.png").string() + ": нет такого файла\n", 2},
        // An empty scenario serves nothing: the first request finds no answer and the turn fails.
        {"--replay of an empty file", {"-p", "hi", "--replay", (probe.dir / "empty.sse").string()}, {}, "", "",
         "error: the provider is unreachable: the recorded answers have run out: there were 1 requests\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramOutput run = probe.quarnel(c.args, c.env, c.input);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exit_code, c.code);
    }
}

// A failed turn: the error line on stderr (never in the answer file), the error event under
// --json, exit 1.
TEST(OneshotProgram, AFailedTurnIsOneErrorLineAndCodeOne)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        OneshotProvider server("chat", R"([{"status":400,"body":"{\"error\":{\"message\":\"model not found\"}}"}])");
        OneshotProgramHome home;
        std::vector<std::string> args = {json ? "--json" : "-p", "hi", "--model", "m@openai", "--url",
                                         server.url("/v1/chat/completions")};
        const ProgramOutput run = home.quarnel(args, {{"OPENAI_API_KEY", "sk-1"}});
        EXPECT_EQ(run.exit_code, 1);
        if (json) {
            EXPECT_EQ(run.err, "");
            EXPECT_NE(oneshot_python_reads(run.out, "[l['message'] for l in lines if l['type'] == 'error']").find("model not found"),
                      std::string::npos)
                << run.out;
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
            EXPECT_NE(run.err.find("model not found"), std::string::npos) << run.err;
        }
    }
}

// The lines around the answer: the system prompt's make-up under --json and -v (goals are in
// oneshot_goal_test.cpp).
TEST(OneshotProgram, NotesAndGoalLinesAroundTheAnswer)
{
    OneshotProgramHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("responses", R"([{"text":"Hello there"}])");
    oneshot_write_file(home.dir / "answer.sse", made.out);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int code;
    };
    const Case cases[] = {
        {{"-p", "hi"}, "Hello there\n", "", 0},
        {{"-p", "hi", "-v"}, "Hello there\n", "quarnel: system prompt: built-in, no AGENTS.md\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--replay", (home.dir / "answer.sse").string()});
        const ProgramOutput run = home.quarnel(args);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exit_code, c.code);
    }
    const ProgramOutput json = home.quarnel({"--json", "hi", "--replay", (home.dir / "answer.sse").string()});
    EXPECT_EQ(oneshot_python_reads(json.out, "[l['type'] for l in lines]"),
              "['note', 'text', 'text', 'step_end', 'signature']\n");
}

// A speed tier that the catalog's row of the run's model does not name is never sent, and the run
// says so once as a settings warning: a line on stderr, a note under --json; the turn goes on.
TEST(OneshotProgram, AServiceTierTheCatalogDoesNotNameIsSaid)
{
    OneshotProgramHome home;
    OneshotProvider server("chat", R"([{"text":"ok"}])");
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // The row of m names the ultrafast tier alone.
    oneshot_write_file(config / "models.toml", "version = 1\n\n[\"openai\"]\nupdated = " + std::to_string(now.count()) +
                                                   "\nmodels = [\n    \"m\",\n]\ntiers = [\n    2,\n]\n");
    const std::string warning =
        "settings.toml: the catalog names no speed tier `priority` for m: it is not sent \u2014 service_tier is left as it "
        "was";
    const std::vector<std::string> target = {"--model", "m@openai", "--url", server.url("/v1/chat/completions")};
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), target.begin(), target.end());
        return home.quarnel(args);
    };

    home.settings("service_tier = \"priority\"\n");
    const ProgramOutput plain = run({"-p", "hi"});
    EXPECT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.out, "ok\n");
    EXPECT_EQ(plain.err, "quarnel: " + warning + "\n");
    const ProgramOutput json = run({"--json", "hi"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(oneshot_python_reads(json.out, "[l['text'] for l in lines if l['type'] == 'note' and 'speed tier' in l['text']]"),
              "['" + warning + "']\n")
        << json.out;

    home.settings("service_tier = \"ultrafast\"\n");
    const ProgramOutput named = run({"-p", "hi"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.err, "");
}

// An image attached with -a (or read from stdin with `-a -`) is announced under --json and goes to
// the provider with the prompt; a path named in the prompt that is no image stays text, and the
// run says so.
TEST(OneshotProgram, AttachmentsReachTheProvider)
{
    OneshotProgramHome home;
    const ProgramOutput png = quarnel::test::oneshot_tiny_png();
    ASSERT_EQ(png.exit_code, 0) << png.err;
    oneshot_write_file(home.dir / "shot.png", png.out);
    oneshot_write_file(home.dir / "notes.txt", "hello\n");
    const std::string event = "{\"type\":\"attachment\",\"name\":\"NAME\",\"media\":\"image/png\",\"size\":" +
                              std::to_string(png.out.size()) + ",\"width\":2,\"height\":1";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
        std::string first_line; // of stdout
    };
    const Case cases[] = {
        {"-a FILE", {"--json", "-a", "shot.png", "what is on it"}, "",
         std::string(event).replace(event.find("NAME"), 4, "shot.png") + ",\"path\":\"" + (home.dir / "shot.png").string() +
             "\"}"},
        {"-a -", {"--json", "-a", "-", "what is on it"}, png.out,
         std::string(event).replace(event.find("NAME"), 4, "stdin.png") + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneshotProvider server("chat", R"([{"text":"two pixels"}])");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--model", "m@openai", "--url", server.url("/v1/chat/completions")});
        const ProgramOutput run = home.quarnel(args, {{"OPENAI_API_KEY", "sk-1"}}, c.input);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.first_line);
        EXPECT_EQ(oneshot_python_reads(server.log(),
                                       "[p['image_url']['url'][:22] for m in lines[0]['body']['messages'] if m['role'] == "
                                       "'user' and isinstance(m['content'], list) for p in m['content'] if p['type'] == "
                                       "'image_url']"),
                  "['data:image/png;base64,']\n");
    }

    OneshotProvider server("chat", R"([{"text":"read it"}])");
    const ProgramOutput named = home.quarnel({"-p", "read @notes.txt", "--model", "m@openai", "--url",
                                                       server.url("/v1/chat/completions")},
                                                {{"OPENAI_API_KEY", "sk-1"}});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, "read it\n");
    EXPECT_EQ(named.err, "quarnel: notes.txt (not attached: the path went to the model as text)\n");
}

// On a terminal: `-a -` is refused before anything is read, and the signature line follows the
// answer on stderr (a pipe or a file gets neither that line nor a refusal of `-a -`), with the
// share of the newest request's prompt that came from the provider's cache.
TEST(OneshotProgram, OnATerminal)
{
    OneshotProgramHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("chat", R"([{"text":"Hello there"}])");
    oneshot_write_file(home.dir / "answer.sse", made.out);
    const ProgramOutput cached = quarnel::test::oneshot_recorded(
        "chat", R"([{"text":"From the cache","usage":{"prompt_tokens":1000,"completion_tokens":5,)"
                R"("prompt_tokens_details":{"cached_tokens":800}}}])");
    oneshot_write_file(home.dir / "cached.sse", cached.out);
    // The program on a pseudo-terminal for stdin, stdout and stderr; the exit code, then what the
    // terminal showed.
    const std::string pty_run = "import os, pty, sys\n"
                                "pid, fd = pty.fork()\n"
                                "if pid == 0:\n"
                                "    os.execv(sys.argv[1], sys.argv[1:])\n"
                                "out = b''\n"
                                "while True:\n"
                                "    try:\n"
                                "        d = os.read(fd, 4096)\n"
                                "    except OSError:\n"
                                "        break\n"
                                "    if not d:\n"
                                "        break\n"
                                "    out += d\n"
                                "_, status = os.waitpid(pid, 0)\n"
                                "sys.stdout.write(str(os.WEXITSTATUS(status)) + '\\n' + out.decode().replace('\\r\\n', '\\n'))\n";
    oneshot_write_file(home.dir / "pty_run.py", pty_run);
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    const Case cases[] = {
        {{"-p", "-a", "-", "what is on it?"},
         "2\nerror: `-a -` reads an image from a pipe, and stdin is a terminal: `wl-paste -t image/png | quarnel -p -a - "
         "\"what is on it?\"`\n"},
        {{"-p", "hi", "--replay", "answer.sse"},
         "0\nHello there\nquarnel: deepseek-flash@deepseek \u00b7 high \u00b7 17 tok\n"},
        {{"-p", "hi", "--replay", "cached.sse"},
         "0\nFrom the cache\nquarnel: deepseek-flash@deepseek \u00b7 high \u00b7 1.0k tok \u00b7 cache 80%\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ProgramRun run;
        run.args = {"-k", "5", ONESHOT_RUN_SECONDS, quarnel::test::python3_path(), (home.dir / "pty_run.py").string(),
                    quarnel::test::quarnel_path()};
        run.args.insert(run.args.end(), c.args.begin(), c.args.end());
        run.env = home.env();
        run.unset = home.unset();
        run.cwd = home.dir.path().string();
        const ProgramOutput shown = quarnel::test::run_program("/usr/bin/timeout", run);
        EXPECT_EQ(shown.out, c.shown) << shown.err;
    }
}

// A run inside a git checkout holds the checkout's occupancy slot while it answers; a gate that
// cannot be used refuses it.
TEST(OneshotProgram, ARunInsideAGitCheckout)
{
    OneshotProgramHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("gemini", R"([{"text":"from the checkout"}])");
    oneshot_write_file(home.dir / "answer.sse", made.out);
    const ProgramOutput init = home.shell("git init -q repo && cd repo && \"$Q\" -p hi --replay ../answer.sse");
    EXPECT_EQ(init.out, "from the checkout\n");
    EXPECT_EQ(init.err, "");
    EXPECT_EQ(init.exit_code, 0);

    // A gate that cannot be used refuses the run before anything else happens.
    const ProgramOutput refused = home.shell(
        "git init -q bad && ln -s /tmp bad/.git/quarnel && cd bad && \"$Q\" -p hi --replay ../answer.sse");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "error: cannot register checkout occupancy: occupancy storage contains a symlink or nonregular entry\n");
    EXPECT_EQ(refused.exit_code, 2);
    const ProgramOutput russian =
        home.shell("cd bad && \"$Q\" -p hi --replay ../answer.sse", {{"QUARNEL_LANG", "ru"}});
    EXPECT_EQ(russian.err, "ошибка: не удалось отметить занятость рабочей копии: occupancy storage contains a "
                           "symlink or nonregular entry\n");
    EXPECT_EQ(russian.exit_code, 2);
}

// A run in a linked worktree registers under that worktree's own git directory
// (.git/worktrees/NAME), never under the main checkout's: the two checkouts are apart.
TEST(OneshotProgram, ARunInALinkedWorktreeRegistersUnderItsOwnGitDirectory)
{
    OneshotProgramHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("gemini", R"([{"text":"from the worktree"}])");
    oneshot_write_file(home.dir / "answer.sse", made.out);
    const std::string git = "git -c user.name=t -c user.email=t@t ";
    const ProgramOutput run = home.shell("git init -q repo && cd repo && " + git + "commit -q --allow-empty -m one && " +
                                         git + "worktree add -q ../linked && cd ../linked && \"$Q\" -p hi --replay ../answer.sse");
    EXPECT_EQ(run.out, "from the worktree\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    const std::filesystem::path own = home.dir / "repo" / ".git" / "worktrees" / "linked" / "quarnel" / "sessions";
    ASSERT_TRUE(std::filesystem::is_directory(own)) << own;
    size_t slots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(own))
        slots += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(slots, 1u);
    EXPECT_FALSE(std::filesystem::exists(home.dir / "repo" / ".git" / "quarnel"));
}

// A replayed run opens no socket at all.
TEST(OneshotProgram, ReplayOpensNoSocket)
{
    OneshotProgramHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("anthropic", R"([{"text":"From the record"}])");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    oneshot_write_file(home.dir / "answer.sse", made.out);
    const std::string trace = (home.dir / "trace").string();
    ProgramRun run;
    run.args = {"-k", "5", ONESHOT_RUN_SECONDS, "/usr/bin/strace", "-f", "-qq", "-e", "trace=connect,socket", "-o", trace,
                quarnel::test::quarnel_path(), "-p", "hi", "--replay", (home.dir / "answer.sse").string()};
    run.env = home.env();
    // A sanitized build's leak check stops the program's threads with ptrace, which strace holds.
    run.env["ASAN_OPTIONS"] = "detect_leaks=0";
    run.unset = home.unset();
    run.cwd = home.dir.path().string();
    const ProgramOutput traced = quarnel::test::run_program("/usr/bin/timeout", run);
    ASSERT_EQ(traced.exit_code, 0) << traced.err;
    EXPECT_EQ(traced.out, "From the record\n");
    const std::string calls = quarnel::test::read_file(trace);
    EXPECT_EQ(calls.find("AF_INET"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("connect("), std::string::npos) << calls;
}

// A run renews its account's model list beside the turn when the list has grown old (here the
// provider's list answers 404, which only backs off); a list fetched within six hours is left alone.
TEST(OneshotProgram, AnOldModelListIsFetchedBesideTheTurn)
{
    struct Case {
        std::string name;
        bool fresh_list;
        std::string requests;
    };
    const Case cases[] = {
        {"no list yet", false, "[('GET', '/v1/models'), ('POST', '/v1/chat/completions')]\n"},
        {"a fresh list", true, "[('POST', '/v1/chat/completions')]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneshotProvider server("chat", R"([{"text":"Hello there"}])");
        OneshotProgramHome home;
        const std::filesystem::path config = home.dir / "config" / "quarnel";
        std::filesystem::create_directories(config);
        oneshot_write_file(config / "auth.json", R"({"providers":{"custom/o":{"type":"api-key","key":"k","base":")" +
                                                     server.url("/v1") + R"(","api":"openai"}}})");
        if (c.fresh_list) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch());
            oneshot_write_file(config / "models.toml", "version = 1\n\n[\"custom/o\"]\nupdated = " +
                                                           std::to_string(now.count()) +
                                                           "\nmodels = [\n    \"test-model\",\n]\n");
        }
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "test-model@custom/o"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Hello there\n");
        // The list is fetched beside the turn: the two requests may arrive in either order.
        EXPECT_EQ(oneshot_python_reads(server.log(), "sorted((r['method'], r['path']) for r in lines)"), c.requests);
    }
}

// A run on a model its account's fresh list does not hold pins that model in the account's
// section of models.toml, so the lists offer it again, and the account remembers it for a run
// that names no model; a listed model leaves the file as it was.
TEST(OneshotProgram, AModelTheListDoesNotHoldIsPinnedInTheCatalog)
{
    struct Case {
        std::string model;
        bool pinned;
    };
    const Case cases[] = {{"fresh-model", true}, {"test-model", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        OneshotProvider server("chat", R"([{"text":"Hello there"}])");
        OneshotProgramHome home;
        const std::filesystem::path config = home.dir / "config" / "quarnel";
        std::filesystem::create_directories(config);
        oneshot_write_file(config / "auth.json", R"({"providers":{"custom/o":{"type":"api-key","key":"k","base":")" +
                                                     server.url("/v1") + R"(","api":"openai"}}})");
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
        const std::string listed =
            "version = 1\n\n[\"custom/o\"]\nupdated = " + std::to_string(now.count()) + "\nmodels = [\n    \"test-model\",\n]\n";
        oneshot_write_file(config / "models.toml", listed);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", c.model + "@custom/o"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "Hello there\n");
        const std::string after = quarnel::test::read_file(config / "models.toml");
        if (!c.pinned) {
            EXPECT_EQ(after, listed);
            continue;
        }
        EXPECT_NE(after.find("\"test-model\""), std::string::npos) << after;
        EXPECT_NE(after.find("\"fresh-model\""), std::string::npos) << after;
        EXPECT_NE(after.find("pinned"), std::string::npos) << after;
        // The account now remembers the model: a run that names only the account takes it.
        const ProgramOutput next = home.quarnel({"-p", "again", "--provider", "custom/o"});
        EXPECT_EQ(next.exit_code, 0) << next.err;
        EXPECT_EQ(oneshot_python_reads(server.log(), "[l['body']['model'] for l in lines if l['path'].endswith('/chat/completions')]"),
                  "['fresh-model', 'fresh-model']\n");
    }
}

// A replayed custom account reads its recording in the dialect of the API type stored with it,
// as a live run of that account would speak.
TEST(OneshotProgram, ReplayOfACustomAccountReadsItsApiDialect)
{
    struct Case {
        std::string api;
        std::string dialect;
    };
    const Case cases[] = {{"anthropic", "anthropic"}, {"openai", "chat"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.api);
        OneshotProgramHome home;
        const ProgramOutput made = quarnel::test::oneshot_recorded(c.dialect, R"([{"text":"From the custom record"}])");
        ASSERT_EQ(made.exit_code, 0) << made.err;
        oneshot_write_file(home.dir / "rec.txt", made.out);
        std::filesystem::create_directories(home.dir / "config" / "quarnel");
        oneshot_write_file(home.dir / "config" / "quarnel" / "auth.json",
                           R"({"providers":{"custom/a":{"type":"api-key","key":"k","base":"http://127.0.0.1:9/v1","api":")" +
                               c.api + R"("}}})");
        const ProgramOutput run =
            home.quarnel({"-p", "hi", "--model", "claude-x@custom/a", "--replay", (home.dir / "rec.txt").string()});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "From the custom record\n");
        EXPECT_EQ(run.exit_code, 0);
    }
}

// A recorded answer is played as the stream it stands for: plain text is no stream, and an event
// without its closing blank line is not complete (the separator's line feed does not end it), so
// both runs end as a cut connection would.
TEST(OneshotProgram, ARecordingIsPlayedAsTheEventStreamOfItsDialect)
{
    const ProgramOutput made = quarnel::test::oneshot_recorded("chat", R"([{"text":"Hello there"}])");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const size_t finish = made.out.find(R"("finish_reason":"stop")");
    ASSERT_NE(finish, std::string::npos) << made.out;
    const std::string open_finish = made.out.substr(0, made.out.find("\n\n", finish) + 1) + "=== next ===\n";
    struct Case {
        std::string name;
        std::string recording;
        int code;
    };
    const Case cases[] = {
        {"whole", made.out, 0},
        {"plain text", "Hello there\n", 1},
        {"finishing event left open", open_finish, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneshotProgramHome home;
        oneshot_write_file(home.dir / "answer.sse", c.recording);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--replay", (home.dir / "answer.sse").string()});
        EXPECT_EQ(run.exit_code, c.code) << run.err;
        if (c.code == 0)
            EXPECT_EQ(run.out, "Hello there\n");
        else
            EXPECT_NE(run.err.find("the stream ended before the answer did"), std::string::npos) << run.err;
    }
}

// Standard error that cannot be written never fails a run; an answer that cannot reach stdout does.
TEST(OneshotProgram, StandardStreamsThatCannotBeWritten)
{
    OneshotProgramHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("chat", R"([{"text":"Hello there"}])");
    oneshot_write_file(home.dir / "answer.sse", made.out);
    oneshot_write_file(home.dir / "empty.sse", "");
    struct Case {
        std::string line;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"\"$Q\" -p hi --replay answer.sse 2>&-; echo \"rc=$?\"", "Hello there\nrc=0\n", ""},
        {"\"$Q\" -p hi --replay answer.sse 2>&1 | head -1; echo \"rc=${PIPESTATUS[0]}\"", "Hello there\nrc=0\n", ""},
        // A failed turn keeps its code with stderr closed.
        {"\"$Q\" -p hi --replay empty.sse 2>&-; echo \"rc=$?\"", "rc=1\n", ""},
        {"\"$Q\" -p hi --replay answer.sse >/dev/full; echo \"rc=$?\"", "rc=1\n",
         "error: standard output cannot be written: the answer did not arrive\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ProgramOutput run = home.shell(c.line);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A program started with a standard stream closed keeps that stream's number from the files it
// opens: what it writes there never lands in the session's journal, and an answer that could not
// be shown still fails the run.
TEST(OneshotProgram, AClosedStandardStreamWritesNothingIntoTheJournal)
{
    const ProgramOutput made = quarnel::test::oneshot_recorded("chat", R"([{"text":"Hello there"}])");
    struct Case {
        std::string line;
        std::string out;
        std::string err;
    };
    const std::string unseen = "error: standard output cannot be written: the answer did not arrive\n";
    const Case cases[] = {
        {"\"$Q\" -p hi --replay answer.sse >&-; echo \"rc=$?\"", "rc=1\n", unseen},
        {"\"$Q\" -p hi --json --replay answer.sse >&-; echo \"rc=$?\"", "rc=1\n", unseen},
        {"\"$Q\" -p hi --replay empty.sse 2>&-; echo \"rc=$?\"", "rc=1\n", ""},
        {"\"$Q\" -p hi --replay answer.sse <&-; echo \"rc=$?\"", "Hello there\nrc=0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        OneshotProgramHome home;
        oneshot_write_file(home.dir / "answer.sse", made.out);
        oneshot_write_file(home.dir / "empty.sse", "");
        const ProgramOutput run = home.shell(c.line);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        size_t journals = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dir / "data"))
            if (entry.path().extension() == ".jsonl") {
                ++journals;
                std::istringstream lines(quarnel::test::read_file(entry.path()));
                for (std::string line; std::getline(lines, line);)
                    EXPECT_TRUE(line.starts_with("{\"id\":")) << entry.path() << ": " << line;
            }
        EXPECT_EQ(journals, 1u);
    }
}

// Ctrl+C or SIGTERM while an attachment is awaited on stdin ends the process at once with 130, as
// while the prompt is awaited: the read does not wait for an input that may never end.
TEST(OneshotProgram, AStopWhileTheAttachmentIsAwaitedEndsWith130)
{
    OneshotProgramHome home;
    const ProgramOutput made = quarnel::test::oneshot_recorded("chat", R"([{"text":"Hello there"}])");
    oneshot_write_file(home.dir / "answer.sse", made.out);
    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        // The fifo is held open for writing by the shell, so the input never ends; the main
        // thread is waited for inside its read of it.
        const ProgramOutput run = home.shell(
            std::string("rm -f in; mkfifo in; exec 3<>in; \"$Q\" -p -a - 'what is on it?' --replay answer.sse <in & q=$!; "
                        "for i in $(seq 1000); do grep -q pipe_read /proc/$q/task/$q/wchan 2>/dev/null && break; "
                        "sleep 0.02; done; kill -") +
            signal +
            " $q; for i in $(seq 500); do kill -0 $q 2>/dev/null || break; sleep 0.02; done; "
            "if kill -0 $q 2>/dev/null; then echo 'still waiting'; kill -KILL $q; fi; wait $q; echo \"rc=$?\"");
        EXPECT_EQ(run.out, "rc=130\n");
        EXPECT_EQ(run.err, "");
    }
}

// SIGINT or SIGTERM during the turn ends the run with 130 and the interrupt line: while the answer
// is awaited, and while a reset connection's request waits to be sent again (the failure being
// waited out is no failure of the turn: only the interrupt is told).
TEST(OneshotProgram, AnInterruptedTurnEndsWith130)
{
    struct Case {
        const char* name;
        const char* script;
        size_t requests_before_stop;
    };
    const Case cases[] = {
        {"the answer awaited", R"([{"text":"late","delay":30}])", 1},
        {"a reset connection waiting for its retry", R"([{"text":"","cut":"reset"}])", 2},
    };
    for (const Case& c : cases)
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(c.name) + (signal == SIGINT ? ", SIGINT" : ", SIGTERM"));
            OneshotProvider server("chat", c.script);
            OneshotProgramHome home;
            std::vector<std::string> env;
            for (const auto& [k, v] : home.env())
                env.push_back(k + "=" + v);
            env.push_back("OPENAI_API_KEY=sk-1");
            env.push_back("PATH=/usr/bin:/bin");
            const pid_t pid = oneshot_spawn({quarnel::test::quarnel_path(), "-p", "hi", "--model", "m@openai", "--url",
                                           server.url("/v1/chat/completions")},
                                          home.dir / "out", home.dir / "err", env);
            ASSERT_GT(pid, 0);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            const auto requests = [&] { return size_t(std::ranges::count(server.log(), '\n')); };
            while (requests() < c.requests_before_stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_GE(requests(), c.requests_before_stop) << quarnel::test::read_file(home.dir / "err");
            kill(pid, signal);
            EXPECT_EQ(oneshot_wait(pid, std::chrono::seconds(20)), 130);
            EXPECT_EQ(quarnel::test::read_file(home.dir / "out"), "");
            EXPECT_EQ(quarnel::test::read_file(home.dir / "err"),
                      "error: interrupted: the turn was cancelled and its commands stopped\n");
        }
}

// A stop in the middle of the answer's stream ends its step as cancelled: the JSON lines' step end
// says so, after the words that came, and before the interrupt's error.
TEST(OneshotProgram, AStreamStoppedMidAnswerEndsItsStepCancelled)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        OneshotProvider server("chat", R"([{"text":"Hello there","stall":30}])");
        OneshotProgramHome home;
        std::vector<std::string> env;
        for (const auto& [k, v] : home.env())
            env.push_back(k + "=" + v);
        env.push_back("OPENAI_API_KEY=sk-1");
        env.push_back("PATH=/usr/bin:/bin");
        const pid_t pid = oneshot_spawn({quarnel::test::quarnel_path(), "--json", "hi", "--model", "m@openai", "--url",
                                       server.url("/v1/chat/completions")},
                                      home.dir / "out", home.dir / "err", env);
        ASSERT_GT(pid, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto words_came = [&] {
            return quarnel::test::read_file(home.dir / "out").find(R"("text":"there")") != std::string::npos;
        };
        while (!words_came() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(words_came()) << quarnel::test::read_file(home.dir / "err");
        kill(pid, signal);
        EXPECT_EQ(oneshot_wait(pid, std::chrono::seconds(20)), 130);
        const std::string out = quarnel::test::read_file(home.dir / "out");
        EXPECT_EQ(oneshot_python_reads(out, "[(l['type'], l.get('stop', '-')) for l in lines if l['type'] != 'note']"),
                  "[('text', '-'), ('text', '-'), ('step_end', 'cancelled'), ('signature', '-'), ('error', '-')]\n")
            << out;
    }
}

// A provider that ends the connection without a whole answer fails the turn with its own error and
// code once the retries are spent: before any byte, after the headers, in the middle of the stream,
// closed or reset, after a tool call ran, in text and in JSON lines, on another provider of the
// same dialect. Nobody stopped the run, so no interrupt line and no 130. The rows run side by
// side: each waits out the same retries.
TEST(OneshotProgram, AConnectionThatEndsFailsTheTurnWithItsOwnError)
{
    struct Case {
        const char* name;
        const char* script;
        bool json;
        const char* failure; // after "the provider is unreachable: network: "
        const char* model = "m@openai";
    };
    const Case cases[] = {
        {"closed before any byte", R"([{"drop":"before"}])", false, "the connection closed before an answer"},
        {"reset before any byte", R"([{"drop":"reset"}])", false, "Connection reset by peer"},
        {"closed after the headers", R"([{"drop":"headers"}])", false,
         "the stream ended before the answer did \u2014 the connection dropped"},
        {"closed inside an event", R"([{"text":"Hello there","cut_event":true}])", false,
         "the stream ended before the answer did \u2014 the connection dropped"},
        {"reset in the middle of the stream", R"([{"text":"Hello there","cut":"reset"}])", false,
         "Connection reset by peer"},
        {"closed after a tool call ran", R"([{"tool":"bash","args":{"command":"echo ran"}},{"drop":"before"}])", false,
         "the connection closed before an answer"},
        {"closed before any byte, JSON lines", R"([{"drop":"before"}])", true, "the connection closed before an answer"},
        {"reset in the middle of the stream, deepseek", R"([{"text":"Hello there","cut":"reset"}])", false,
         "Connection reset by peer", "deepseek-chat@deepseek"},
    };
    struct Running {
        std::unique_ptr<OneshotProvider> server;
        std::unique_ptr<OneshotProgramHome> home;
        pid_t pid = -1;
    };
    std::vector<Running> runs;
    for (const Case& c : cases) {
        Running& run = runs.emplace_back(Running{std::make_unique<OneshotProvider>("chat", c.script),
                                                 std::make_unique<OneshotProgramHome>()});
        std::vector<std::string> env;
        for (const auto& [k, v] : run.home->env())
            env.push_back(k + "=" + v);
        env.insert(env.end(),
                   {"OPENAI_API_KEY=sk-1", "DEEPSEEK_API_KEY=sk-1", "PATH=/usr/bin:/bin", "QUARNEL_PERMISSION=yolo"});
        std::vector<std::string> argv = {quarnel::test::quarnel_path(), c.json ? "--json" : "-p", "hi", "--model",
                                         c.model, "--url", run.server->url("/v1/chat/completions")};
        run.pid = oneshot_spawn(argv, run.home->dir / "out", run.home->dir / "err", env);
        ASSERT_GT(run.pid, 0) << c.name;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oneshot_wait(runs[i].pid, std::chrono::seconds(90)), 1);
        const std::string out = quarnel::test::read_file(runs[i].home->dir / "out");
        const std::string err = quarnel::test::read_file(runs[i].home->dir / "err");
        const std::string failure = std::string("the provider is unreachable: network: ") + c.failure;
        if (c.json) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(oneshot_python_reads(out, "[l['message'] for l in lines if l['type'] == 'error'] == ['" + failure +
                                                    "']"),
                      "True\n")
                << out;
            EXPECT_EQ(oneshot_python_reads(out, "lines[-1]['type']"), "signature\n");
        } else {
            EXPECT_EQ(err, "error: " + failure + "\n");
        }
        EXPECT_EQ(out.find("interrupted"), std::string::npos) << out;
        // The failure came after the retries, not in place of them.
        EXPECT_GE(std::ranges::count(runs[i].server->log(), '\n'), 6);
    }
}

// A home whose auth.json holds two custom accounts of the OpenAI dialect on the local provider, and
// whose pools.toml is `pools`.
void oneshot_composite_home(const OneshotProgramHome& home, const OneshotProvider& server, const std::string& pools)
{
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    oneshot_write_file(config / "auth.json",
                       R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + server.url("/v1") +
                           R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + server.url("/v1") +
                           R"(","api":"openai"}}})");
    oneshot_write_file(config / "pools.toml", pools);
}

const std::string ONESHOT_TEAM_SOURCES = "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";

// A composite account, named as the model or bound to the default role, answers through its
// sources: each run sends the source's model with the source's key, and round-robin (the default
// policy, or asked for) moves to the next source on the next run and back to the first after the last.
TEST(OneshotProgram, ACompositeAccountAnswersFromItsSourcesInTurn)
{
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string pools;
    };
    const Case cases[] = {
        {"the name as the model", {"--model", "team"}, "[composite.team]\n" + ONESHOT_TEAM_SOURCES},
        {"the marked label as the model", {"--model", "\u2756 Team"}, "[composite.team]\n" + ONESHOT_TEAM_SOURCES},
        {"round-robin asked for", {"--model", "team"},
         "[composite.team]\npolicy = \"round-robin\"\n" + ONESHOT_TEAM_SOURCES},
        {"the default role", {}, "[roles]\ndefault = \"team\"\n\n[composite.team]\n" + ONESHOT_TEAM_SOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneshotProvider server("chat", R"([{"text":"first"},{"text":"second"},{"text":"third"}])");
        OneshotProgramHome home;
        oneshot_composite_home(home, server, c.pools);
        std::vector<std::string> args = {"-p", "hi"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const char* answer : {"first\n", "second\n", "third\n"}) {
            const ProgramOutput run = home.quarnel(args);
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.out, answer);
            EXPECT_EQ(run.err, "");
        }
        const std::string log = server.log();
        EXPECT_EQ(oneshot_python_reads(log, "[(r['path'], r['body'].get('model'), r['headers'].get('authorization')) "
                                            "for r in lines if r['method'] == 'POST']"),
                  "[('/v1/chat/completions', 'model-one', 'Bearer ka'), ('/v1/chat/completions', 'model-two', "
                  "'Bearer kb'), ('/v1/chat/completions', 'model-one', 'Bearer ka')]\n");
    }
}

// A composite with no source is refused by name before any request, whether its list is empty or
// missing; a sticky composite stays on its first source run after run.
TEST(OneshotProgram, CompositesWithoutSourcesOrRotation)
{
    const std::string refused =
        "error: --model: the composite \u00abteam\u00bb has no sources: add one in /accounts \u2192 Composites\n";
    for (const std::string& pools : {std::string("[composite.team]\nsources = []\n"), std::string("[composite.team]\n")}) {
        SCOPED_TRACE(pools);
        OneshotProvider server("chat", R"([{"text":"never"}])");
        OneshotProgramHome home;
        oneshot_composite_home(home, server, pools);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "team"});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, refused);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(server.log(), "");
    }

    OneshotProvider server("chat", R"([{"text":"first"},{"text":"second"}])");
    OneshotProgramHome home;
    oneshot_composite_home(home, server, "[composite.team]\npolicy = \"sticky\"\n" + ONESHOT_TEAM_SOURCES);
    for (const char* answer : {"first\n", "second\n"}) {
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "team"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, answer);
    }
    EXPECT_EQ(oneshot_python_reads(server.log(), "[r['body'].get('model') for r in lines if r['method'] == 'POST']"),
              "['model-one', 'model-one']\n");
}

// What the pools.toml reader says comes first on stderr, one line each with the program's name,
// and a control character the file holds shows as text instead of reaching the terminal.
TEST(OneshotProgram, TheReadersWarningsComeBeforeTheRunWithTheirControlsShown)
{
    OneshotProvider server("chat", R"([{"text":"first"}])");
    OneshotProgramHome home;
    oneshot_composite_home(home, server,
                           "[fo\x1b]0;title\x07o]\n[composite.team]\n" + ONESHOT_TEAM_SOURCES + "polcy = \"sticky\"\n");
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "team"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "first\n");
    EXPECT_EQ(run.err, "quarnel: pools.toml:1: unknown section [fo^[]0;title^Go]\n"
                       "quarnel: pools.toml:4: unknown key `polcy` \u2014 did you mean `policy`?\n");
}

// A composite none of whose sources has a signed-in account is refused before any request, naming
// each of its models once, in the person's language.
TEST(OneshotProgram, ACompositeWithNowhereToStartNamesItsModels)
{
    const std::string pools = "[composite.far]\nsources = [\"deepseek = m\", \"openai = m\", \"openai/x = n\"]\n";
    const struct {
        std::string lang;
        std::string err;
    } cases[] = {
        {"en", "error: the composite \u00abfar\u00bb has nowhere to start: no account of its sources serves \u00abm\u00bb, "
               "\u00abn\u00bb \u2014 see /accounts \u2192 Composites\n"},
        {"ru", "ошибка: композиту \u00abfar\u00bb не с чего начать: ни один аккаунт его источников не обслуживает "
               "\u00abm\u00bb, \u00abn\u00bb \u2014 см. /accounts \u2192 Composites\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        OneshotProvider server("chat", R"([{"text":"never"}])");
        OneshotProgramHome home;
        oneshot_composite_home(home, server, pools);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "far"}, {{"QUARNEL_LANG", c.lang}});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(server.log(), "");
    }
}

// The POSTs the provider got: (model, key) of each.
std::string oneshot_posts(const OneshotProvider& server)
{
    return oneshot_python_reads(server.log(), "[(r['body'].get('model'), r['headers'].get('authorization')) "
                                              "for r in lines if r['method'] == 'POST']");
}

const std::string ONESHOT_QUOTA_429 = R"({"status":429,"body":"{\"error\":{\"message\":\"You exceeded your current quota\"}}"})";
const std::string ONESHOT_MISSING_404 =
    R"({"status":404,"body":"{\"error\":{\"message\":\"The model does not exist\",\"code\":\"model_not_found\"}}"})";

// A usage limit on the first source of the selected composite moves the run to the next source by
// itself, with one notice; with the switch set to ask, nobody answers and the account stays.
TEST(OneshotProgram, AUsageLimitMovesToTheCompositesNextSource)
{
    {
        OneshotProvider server("chat", "[" + ONESHOT_QUOTA_429 + R"(,{"text":"second"}])");
        OneshotProgramHome home;
        oneshot_composite_home(home, server, "[composite.team]\npolicy = \"sticky\"\n" + ONESHOT_TEAM_SOURCES);
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "team"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "second\n");
        EXPECT_EQ(run.err, "quarnel: limits: custom/a is spent (retry in 30m) \u2192 model-two@custom/b \u00b7 another "
                           "model \u00b7 cache starts cold\n");
        EXPECT_EQ(oneshot_posts(server), "[('model-one', 'Bearer ka'), ('model-two', 'Bearer kb')]\n");
    }
    {
        OneshotProvider server("chat", "[" + ONESHOT_QUOTA_429 + R"(,{"text":"never"}])");
        OneshotProgramHome home;
        oneshot_composite_home(home, server, "[composite.team]\npolicy = \"sticky\"\n" + ONESHOT_TEAM_SOURCES);
        oneshot_write_file(home.dir / "config" / "quarnel" / "settings.toml", "limits_switch = \"ask\"\n");
        const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "team"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("quarnel: limits: the switch asks first, and nobody is here to answer \u2014 "
                                        "the account stays\nerror: "))
            << run.err;
        EXPECT_EQ(oneshot_posts(server), "[('model-one', 'Bearer ka')]\n");
    }
    {
        // The turn's signature names the model and account that answered.
        OneshotProvider server("chat", "[" + ONESHOT_QUOTA_429 + R"(,{"text":"second"}])");
        OneshotProgramHome home;
        oneshot_composite_home(home, server, "[composite.team]\npolicy = \"sticky\"\n" + ONESHOT_TEAM_SOURCES);
        const ProgramOutput run = home.quarnel({"--json", "hi", "--model", "team"});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(oneshot_python_reads(run.out, "[m['model'] for l in lines if l['type'] == 'signature' for m in l['by']]"),
                  "['model-two@custom/b']\n");
    }
}

// A 429 whose body says when the limit resets: the limit is recorded with that time, the run goes
// on on the other account of the composite with the line that says so; once both accounts are
// spent, the next run is told there is nowhere to go and which account comes back first; a
// composite of one account is told that account's own reset.
TEST(OneshotProgram, ALimitWithItsResetMovesOnAndNoEligibleAccountNamesTheFirstBack)
{
    const auto limited = [](int seconds) {
        return R"({"status":429,"headers":{"Retry-After":")" + std::to_string(seconds) +
               R"("},"body":"{\"error\":{\"message\":\"You have hit your usage limit\",\"resets_in_seconds\":)" +
               std::to_string(seconds) + R"(}}"})";
    };
    const std::string same_model = "[composite.team]\npolicy = \"sticky\"\nsources = [\"custom/a = model-one\", "
                                   "\"custom/b = model-one\"]\n";
    OneshotProvider server("chat", "[" + limited(3600) + R"(,{"text":"from b"},)" + limited(7200) + "]");
    OneshotProgramHome home;
    oneshot_composite_home(home, server, same_model);

    const ProgramOutput moved = home.quarnel({"-p", "hi", "--model", "team"});
    EXPECT_EQ(moved.exit_code, 0) << moved.err;
    EXPECT_EQ(moved.out, "from b\n");
    EXPECT_EQ(moved.err, "quarnel: limits: custom/a is spent (retry in 1h) \u2192 custom/b \u00b7 cache starts cold\n");

    // The next run starts on b (a is still spent, as the shared record says); b is spent for two
    // hours and a comes back first.
    const ProgramOutput spent = home.quarnel({"-p", "hi", "--model", "team"});
    EXPECT_EQ(spent.exit_code, 1);
    EXPECT_EQ(spent.out, "");
    EXPECT_EQ(oneshot_posts(server), "[('model-one', 'Bearer ka'), ('model-one', 'Bearer kb'), ('model-one', 'Bearer "
                                     "kb')]\n");
    const std::string line = "quarnel: limits: custom/b is spent (retry in 2h), no eligible account to switch to \u2014 "
                             "next recorded reset/retry: custom/a in ";
    EXPECT_TRUE(spent.err.starts_with(line)) << spent.err;
    EXPECT_NE(spent.err.find("\nerror: You have hit your usage limit"), std::string::npos) << spent.err;

    // A composite of one account has no other account: the line names its own reset.
    OneshotProvider alone("chat", "[" + limited(3600) + "]");
    OneshotProgramHome home_alone;
    oneshot_composite_home(home_alone, alone, "[composite.team]\nsources = [\"custom/a = model-one\"]\n");
    const ProgramOutput single = home_alone.quarnel({"-p", "hi", "--model", "team"});
    EXPECT_EQ(single.exit_code, 1);
    EXPECT_TRUE(single.err.starts_with("quarnel: limits: custom/a is spent (retry in 1h), no eligible account to switch "
                                       "to \u2014 next recorded reset/retry: custom/a in 1h\nerror: "))
        << single.err;
}

// A task child's run (it may switch) on two custom accounts with `fallback` in settings.toml,
// under bash so that QUARNEL_TASK_PARENT names quarnel's parent.
ProgramOutput oneshot_chain_run(const OneshotProgramHome& home, const OneshotProvider& server, const std::string& chain)
{
    oneshot_composite_home(home, server, "");
    oneshot_write_file(home.dir / "config" / "quarnel" / "settings.toml", "fallback = " + chain + "\n");
    return home.shell("export QUARNEL_TASK_PARENT=$$; \"$Q\" -p hi --model model-one@custom/a; exit $?");
}

// The model fallback chain: a missing model moves to the chain's next entry with its notice
// (exactly two requests); a chain that runs out says so before the error; a failure that no
// switch cures ends at once with the error line and code 1.
TEST(OneshotProgram, TheFallbackChainOfATaskChild)
{
    const std::string moved = "quarnel: \u21bb fallback: model-one@custom/a \u2192 model-two@custom/b \u2014 the model was "
                              "not found\n";
    {
        OneshotProvider server("chat", "[" + ONESHOT_MISSING_404 + R"(,{"text":"from two"}])");
        OneshotProgramHome home;
        const ProgramOutput run = oneshot_chain_run(home, server, R"(["model-two@custom/b"])");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "from two\n");
        EXPECT_EQ(run.err, moved);
        EXPECT_EQ(oneshot_posts(server), "[('model-one', 'Bearer ka'), ('model-two', 'Bearer kb')]\n");
        // The model moved to gets the person's message once: the failed request left it in the
        // history.
        EXPECT_EQ(quarnel::test::oneshot_python_reads(
                      server.log(), "[[m['content'] for m in r['body']['messages'] if m['role'] == 'user'] "
                                    "for r in lines if r['method'] == 'POST']"),
                  "[['hi'], ['hi']]\n");
    }
    {
        OneshotProvider server("chat", "[" + ONESHOT_MISSING_404 + "]");
        OneshotProgramHome home;
        const ProgramOutput run = oneshot_chain_run(home, server, R"(["model-two@custom/b"])");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with(moved + "quarnel: fallback: no model of the chain is left to go to\nerror: "))
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
        EXPECT_EQ(oneshot_posts(server), "[('model-one', 'Bearer ka'), ('model-two', 'Bearer kb')]\n");
    }
    {
        OneshotProvider server("chat", R"([{"status":400,"body":"{\"error\":{\"message\":\"bad request\"}}"}])");
        OneshotProgramHome home;
        const ProgramOutput run = oneshot_chain_run(home, server, R"(["model-two@custom/b"])");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(oneshot_posts(server), "[('model-one', 'Bearer ka')]\n");
    }
}

// An "@ACCOUNT" entry of the chain stands for any model of that account: once a pair of the
// account failed in the turn, the entry is passed over rather than tried with another model.
TEST(OneshotProgram, TheFallbackChainPassesOverAnAccountEntryWhosePairFailed)
{
    OneshotProvider server("chat", "[" + ONESHOT_MISSING_404 + "," + ONESHOT_MISSING_404 + "," + ONESHOT_MISSING_404 +
                                       R"(,{"text":"from b"}])");
    OneshotProgramHome home;
    const ProgramOutput run =
        oneshot_chain_run(home, server, R"(["model-two@custom/b", "model-three@custom/a", "@custom/b"])");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("quarnel: fallback: no model of the chain is left to go to\n"), std::string::npos) << run.err;
    EXPECT_EQ(oneshot_posts(server),
              "[('model-one', 'Bearer ka'), ('model-two', 'Bearer kb'), ('model-three', 'Bearer ka')]\n");
}

// An unreachable provider is no reason to switch: the run fails at once with its one error line,
// even where a composite has another source.
TEST(OneshotProgram, AnUnreachableProviderFailsAtOnce)
{
    OneshotProgramHome home;
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    oneshot_write_file(config / "auth.json",
                       R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":"http://127.0.0.1:1/v1","api":)"
                       R"("openai"},"custom/b":{"type":"api-key","key":"kb","base":"http://127.0.0.1:1/v1","api":"openai"}}})");
    oneshot_write_file(config / "pools.toml", "[composite.team]\npolicy = \"sticky\"\n" + ONESHOT_TEAM_SOURCES);
    const auto started = std::chrono::steady_clock::now();
    const ProgramOutput run = home.quarnel({"-p", "hi", "--model", "team"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("error: the provider is unreachable: network: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

} // namespace
