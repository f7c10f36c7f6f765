// The whole program in a real terminal (tmux) inside a pane host's pane: the host hears the
// session the UI starts on, and, from the status record the session worker writes, every other
// session `/new` and `/resume` enter, with how each was entered, and a turn as working while it
// runs and idle after it, with the share of the context window and the tokens the UI counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// A pane host on a local socket: each request line is appended to its output and answered.
constexpr const char* STATUS_PANE_HOST = R"(import os, socket, sys
path = sys.argv[1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(8)
server.settimeout(90)
print("listening", flush=True)
while True:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        break
    conn.settimeout(5)
    data = b""
    try:
        while not data.endswith(b"\n"):
            piece = conn.recv(65536)
            if not piece:
                break
            data += piece
        sys.stdout.write(data.decode("utf-8", "replace"))
        sys.stdout.flush()
        conn.sendall(b'{"result":{}}\n')
    except OSError:
        pass
    conn.close()
)";

// The (session id, start source) pairs of the host's session reports, in order, read by Python.
std::vector<std::pair<std::string, std::string>> pane_session_reports(const std::string& log)
{
    const ProgramOutput read = run_python(
        "import json, sys\n"
        "for l in sys.stdin:\n"
        "    l = l.strip()\n"
        "    if not l.startswith('{'): continue\n"
        "    r = json.loads(l)\n"
        "    if r['method'] == 'pane.report_agent_session':\n"
        "        p = r['params']\n"
        "        print(p['agent_session_id'] + ' ' + p['session_start_source'])\n",
        log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    std::vector<std::pair<std::string, std::string>> reports;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);)
        if (const size_t space = line.find(' '); space != std::string::npos)
            reports.emplace_back(line.substr(0, space), line.substr(space + 1));
    return reports;
}

// The states of the host's agent reports, in order, read by Python.
std::vector<std::string> pane_agent_states(const std::string& log)
{
    const ProgramOutput read = run_python(
        "import json, sys\n"
        "for l in sys.stdin:\n"
        "    l = l.strip()\n"
        "    if not l.startswith('{'): continue\n"
        "    r = json.loads(l)\n"
        "    if r['method'] == 'pane.report_agent':\n"
        "        print(r['params']['state'])\n",
        log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    std::vector<std::string> states;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);)
        states.push_back(line);
    return states;
}

TEST(StatusRecordProgram, ThePaneHostHearsEverySessionTheWorkerEntersAndHowItWasEntered)
{
    // The answer is held back until the host has heard the turn, so it is still running then.
    TmuxTestProvider provider(R"([{"text": "first answer", "hold": "first"}])");
    TempDir host_dir;
    const std::filesystem::path socket_path = host_dir / "pane.sock";
    std::ofstream(host_dir / "host.py", std::ios::binary) << STATUS_PANE_HOST;
    PeerProcess host({python3_path(), (host_dir / "host.py").string(), socket_path.string()}, host_dir / "log");
    ASSERT_TRUE(host.wait_output("listening"));

    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 160;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"TOLVY_ENV", "1"},
                 {"TOLVY_SOCKET_PATH", socket_path.string()},
                 {"TOLVY_PANE_ID", "p7"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    // The session the run opened is reported at once, as started with the program.
    std::vector<std::pair<std::string, std::string>> reports;
    ASSERT_TRUE(q.wait_for([&] {
        reports = pane_session_reports(read_file(host_dir / "log"));
        return !reports.empty();
    })) << read_file(host_dir / "log");
    const std::string first = reports[0].first;
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(reports[0].second, "startup");

    // Before any turn the host hears only idle reports.
    std::vector<std::string> states = pane_agent_states(read_file(host_dir / "log"));
    for (const std::string& state : states)
        EXPECT_EQ(state, "idle");

    // A message makes the first session one with a history to come back to. While its turn runs
    // the host hears the session working; once answered, idle again.
    type_and_enter(q, "hello there");
    const auto working_at = [&] { return std::find(states.begin(), states.end(), "working"); };
    ASSERT_TRUE(q.wait_for([&] {
        states = pane_agent_states(read_file(host_dir / "log"));
        return working_at() != states.end();
    }, 20s)) << read_file(host_dir / "log");
    provider.release("first");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_for([&] {
        states = pane_agent_states(read_file(host_dir / "log"));
        return std::find(working_at(), states.end(), "idle") != states.end();
    }, 20s)) << read_file(host_dir / "log");

    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh: ")) << q.screen();
    ASSERT_TRUE(q.wait_for([&] {
        reports = pane_session_reports(read_file(host_dir / "log"));
        return reports.size() >= 2;
    })) << read_file(host_dir / "log");
    const std::string second = reports[1].first;
    EXPECT_NE(second, first);
    EXPECT_EQ(reports[1].second, "new");
    // The id the host hears is the one the person is told.
    EXPECT_NE(q.screen().find("started afresh: session " + second), std::string::npos) << q.screen();

    // Back to the first session: reported as resumed, under its own id.
    type_and_enter(q, "/resume " + first);
    ASSERT_TRUE(q.wait_for([&] {
        reports = pane_session_reports(read_file(host_dir / "log"));
        return reports.size() >= 3;
    }, 15s)) << read_file(host_dir / "log") << q.screen();
    EXPECT_EQ(reports[2].first, first);
    EXPECT_EQ(reports[2].second, "resume");
    ASSERT_TRUE(q.wait_screen("hello there")) << q.screen();

    type_and_enter(q, "/quit");
    EXPECT_TRUE(q.wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
    // The host is told the pane is let go when the program ends.
    EXPECT_TRUE(host.wait_output("pane.release_agent")) << read_file(host_dir / "log");
}

// "state|ctx|tok|doing" of the one presence record in `live` (ctx and tok empty when absent),
// read by Python's json; empty while there is none.
std::string presence_figures(const std::filesystem::path& live)
{
    const ProgramOutput read = run_python(
        "import json, os, sys\n"
        "d = sys.stdin.read().strip()\n"
        "for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:\n"
        "    if f.startswith('.'): continue\n"
        "    try: r = json.load(open(os.path.join(d, f)))\n"
        "    except (FileNotFoundError, ValueError): continue\n"
        "    print('%s|%s|%s|%s' % (r['state'], r.get('ctx', ''), r.get('tok', ''), r.get('doing', '')))\n",
        live.string());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out.empty() ? read.out : read.out.substr(0, read.out.find('\n'));
}

// Inside a pane host's pane, the UI's own figures reach the record the reporter sends: while a
// turn runs the session is working; after it, idle, with the share of the model's window the
// history takes (500 in and 100 out of a 2000-token window: 30%), the tokens of the last
// exchange and a status line.
TEST(StatusRecordProgram, APaneSessionShowsTheContextShareAndItsStateAcrossATurn)
{
    TmuxTestProvider provider(
        R"([{"text": "first answer", "hold": "first", "usage": {"prompt_tokens": 500, "completion_tokens": 100}}])");
    TempDir host_dir;
    const std::filesystem::path socket_path = host_dir / "pane.sock";
    std::ofstream(host_dir / "host.py", std::ios::binary) << STATUS_PANE_HOST;
    PeerProcess host({python3_path(), (host_dir / "host.py").string(), socket_path.string()}, host_dir / "log");
    ASSERT_TRUE(host.wait_output("listening"));

    TempDir shared;
    const std::filesystem::path live = shared / "data" / "quarnel" / "peers" / "live";
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "settings.toml") << "[windows]\n\"test-model\" = 2000\n";
    TmuxStart start;
    start.cols = 160;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()},
                 {"TOLVY_ENV", "1"},
                 {"TOLVY_SOCKET_PATH", socket_path.string()},
                 {"TOLVY_PANE_ID", "p7"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    std::string figures;
    ASSERT_TRUE(q.wait_for([&] {
        figures = presence_figures(live);
        return !figures.empty();
    }, 20s)) << figures;
    EXPECT_EQ(figures, "idle|||") << "nothing counted before the first turn";

    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_for([&] {
        figures = presence_figures(live);
        return figures.starts_with("busy|||");
    }, 20s)) << figures;
    // The answer was held until the record showed the session busy.
    provider.release("first");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    // The last exchange's 600 tokens at least (a side request of the UI's adds its own).
    ASSERT_TRUE(q.wait_for([&] {
        figures = presence_figures(live);
        if (!figures.starts_with("idle|30|"))
            return false;
        const std::string tokens = figures.substr(8, figures.find('|', 8) - 8);
        return !tokens.empty() && std::stoull(tokens) >= 600 && !figures.ends_with("|");
    }, 20s)) << figures;
    // The pane host heard the turn as working, then idle.
    std::vector<std::string> states = pane_agent_states(read_file(host_dir / "log"));
    const auto working = std::find(states.begin(), states.end(), "working");
    ASSERT_NE(working, states.end()) << read_file(host_dir / "log");
    EXPECT_NE(std::find(working, states.end(), "idle"), states.end()) << read_file(host_dir / "log");

    type_and_enter(q, "/quit");
    EXPECT_TRUE(q.wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

// The pane session of the first test's kind, with the presence record kept in `shared`.
void pane_session_start(TmuxQuarnel& q, const TmuxTestProvider& provider, const std::filesystem::path& socket_path,
                        const std::filesystem::path& shared, const std::string& settings = {})
{
    std::ofstream(q.config_dir() / "settings.toml") << settings << "[windows]\n\"test-model\" = 2000\n";
    TmuxStart start;
    start.cols = 160;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()},
                 {"TOLVY_ENV", "1"},
                 {"TOLVY_SOCKET_PATH", socket_path.string()},
                 {"TOLVY_PANE_ID", "p7"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// While a turn runs, each usage report reaches the record at once: after the model's first
// answer (a tool call counting 500 in and 100 out of a 2000-token window) and before its last,
// held back until the test has read the record, the session is busy with its share of the window and its tokens already counted.
TEST(StatusRecordProgram, UsageDuringATurnReachesThePaneBeforeTheTurnEnds)
{
    TmuxTestProvider provider(
        R"([{"text": "Listing.", "tool": "todo", "args": {"items": [{"text": "step 1", "state": "todo"}]},)"
        R"( "usage": {"prompt_tokens": 500, "completion_tokens": 100}},)"
        R"( {"text": "last answer", "hold": "last"}])");
    TempDir host_dir;
    const std::filesystem::path socket_path = host_dir / "pane.sock";
    std::ofstream(host_dir / "host.py", std::ios::binary) << STATUS_PANE_HOST;
    PeerProcess host({python3_path(), (host_dir / "host.py").string(), socket_path.string()}, host_dir / "log");
    ASSERT_TRUE(host.wait_output("listening"));
    TempDir shared;
    const std::filesystem::path live = shared / "data" / "quarnel" / "peers" / "live";
    TmuxQuarnel q;
    pane_session_start(q, provider, socket_path, shared.path());

    type_and_enter(q, "hello there");
    std::string figures;
    ASSERT_TRUE(q.wait_for([&] {
        figures = presence_figures(live);
        return figures.starts_with("busy|30|");
    }, 20s)) << figures;
    EXPECT_EQ(q.screen().find("last answer"), std::string::npos) << "the turn was still running\n" << q.screen();
    provider.release("last");
    ASSERT_TRUE(q.wait_screen("last answer", 30s)) << q.screen();

    type_and_enter(q, "/quit");
    EXPECT_TRUE(q.wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

// The title the session was given comes back to the pane with `/resume`: entering another session
// empties the record's status line, and loading the titled one writes its title there again.
TEST(StatusRecordProgram, AResumedSessionsTitleReachesThePaneAgain)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"title": true, "text": "Fixing the config parser."}])");
    TempDir host_dir;
    const std::filesystem::path socket_path = host_dir / "pane.sock";
    std::ofstream(host_dir / "host.py", std::ios::binary) << STATUS_PANE_HOST;
    PeerProcess host({python3_path(), (host_dir / "host.py").string(), socket_path.string()}, host_dir / "log");
    ASSERT_TRUE(host.wait_output("listening"));
    TempDir shared;
    const std::filesystem::path live = shared / "data" / "quarnel" / "peers" / "live";
    TmuxQuarnel q;
    // The planning worker names the session after an answer.
    pane_session_start(q, provider, socket_path, shared.path(), "suggestions = \"test-model@openai\"\n");

    const std::string title = "Fixing the config parser";
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();
    std::string figures;
    ASSERT_TRUE(q.wait_for([&] {
        figures = presence_figures(live);
        return figures.starts_with("idle|") && figures.ends_with("|" + title);
    }, 20s)) << figures << "\n" << provider.titles_log();

    std::vector<std::pair<std::string, std::string>> reports;
    ASSERT_TRUE(q.wait_for([&] {
        reports = pane_session_reports(read_file(host_dir / "log"));
        return !reports.empty();
    })) << read_file(host_dir / "log");
    const std::string first = reports[0].first;
    type_and_enter(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh: ")) << q.screen();
    ASSERT_TRUE(q.wait_for([&] { return pane_session_reports(read_file(host_dir / "log")).size() >= 2; }))
        << read_file(host_dir / "log");

    type_and_enter(q, "/resume " + first);
    ASSERT_TRUE(q.wait_for([&] {
        reports = pane_session_reports(read_file(host_dir / "log"));
        return reports.size() >= 3;
    }, 15s)) << read_file(host_dir / "log") << q.screen();
    EXPECT_EQ(reports[2].first, first);
    ASSERT_TRUE(q.wait_for([&] {
        figures = presence_figures(live);
        return figures.ends_with("|" + title);
    }, 15s)) << figures;

    type_and_enter(q, "/quit");
    EXPECT_TRUE(q.wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

} // namespace
} // namespace quarnel::test
