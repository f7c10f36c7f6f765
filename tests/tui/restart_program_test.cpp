// The in-place restart of the whole program in a real terminal (tmux) against the scripted
// provider: `/restart` replaces the program image in the same process, the successor resumes the
// session from its journal, and the next turn carries the conversation of before the restart.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view RESTART_PROMPT_MARK = "\xe2\x80\xba";
// The footer's word of the stand-in build once the session has seen it installed.
constexpr const char* NEW_BUILD_SEEN = "\xE2\x86\x91 quarnel 9.9.9\xC2\xB7" "fake123 installed";
// The message typed during the turn, waiting in the queue.
constexpr const char* QUEUED_ROW = "\xe2\x8b\xaf queued \xc2\xb7 and then the words";

void start_session(TmuxQuarnel& q, const TmuxTestProvider& provider, std::vector<std::string> extra = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), extra.begin(), extra.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
}

// How many requests the provider has received.
size_t request_count(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    return size_t(std::count(log.begin(), log.end(), '\n'));
}

TEST(RestartProgram, SlashRestartResumesTheConversationInTheSameProcess)
{
    TmuxTestProvider provider(R"([{"text": "first answer zebra"}, {"text": "second answer"}])");
    TmuxQuarnel q;
    start_session(q, provider);
    const int pid = q.pid();
    type_and_enter(q, "remember the word walrus");
    ASSERT_TRUE(q.wait_screen("first answer zebra", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("answer ", 10s)) << q.screen();

    type_and_enter(q, "/restart");
    // The successor opens the session from its journal, and the program never ended on the way.
    ASSERT_TRUE(q.wait_screen("2 messages in the history", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("restarted ", 5s)) << "the restart notice stays over the resumed history\n" << q.screen();
    EXPECT_FALSE(q.exit_status()) << q.screen();
    const std::string procs = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_NE(procs.find("--resume"), std::string::npos) << "the same process runs the resumed session: " << procs;

    type_and_enter(q, "and now");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return request_count(provider) >= 2; }, 20s)) << provider.log();
    const std::string log = provider.log();
    const std::string second = log.substr(log.find('\n') + 1);
    EXPECT_NE(second.find("walrus"), std::string::npos) << second;
    EXPECT_NE(second.find("first answer zebra"), std::string::npos) << second;
    EXPECT_NE(second.find("and now"), std::string::npos) << second;
    // The hand-off file was read once and removed.
    EXPECT_FALSE(std::filesystem::exists(q.dir() / "data" / "quarnel" / "handoff" / (std::to_string(pid) + ".json")));
}

// In a Russian UI the successor's restart notice is Russian.
TEST(RestartProgram, TheRestartNoticeFollowsTheUiLanguage)
{
    TmuxTestProvider provider(R"([{"text": "first answer zebra"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
    type_and_enter(q, "remember the word walrus");
    ASSERT_TRUE(q.wait_screen("first answer zebra", 20s)) << q.screen();
    type_and_enter(q, "/restart");
    // "перезапущено " and the time it restarted at.
    ASSERT_TRUE(q.wait_screen("\xd0\xbf\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb7\xd0\xb0\xd0\xbf\xd1\x83\xd1\x89\xd0\xb5\xd0\xbd"
                              "\xd0\xbe ",
                              20s))
        << q.screen();
    EXPECT_EQ(q.screen().find("restarted"), std::string::npos) << q.screen();
}

// A restart from the full-screen view hands the alternate screen to the successor as it is: it is
// not left on the way (nor the transcript printed below it), nor the window title given back; it
// is left once, when the successor quits.
TEST(RestartProgram, ARestartFromTheFullScreenViewKeepsTheAlternateScreen)
{
    TmuxTestProvider provider(R"([{"text": "first answer zebra"}])");
    TmuxQuarnel q;
    start_session(q, provider);
    type_and_enter(q, "remember the word walrus");
    ASSERT_TRUE(q.wait_screen("first answer zebra", 20s)) << q.screen();
    type_and_enter(q, "/restart");
    ASSERT_TRUE(q.wait_screen("2 messages in the history", 20s)) << q.screen();
    const auto count = [](const std::string& text, std::string_view part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    };
    const std::string handed = q.output();
    EXPECT_EQ(count(handed, "\x1b[?1049l"), 0u);
    EXPECT_EQ(count(handed, "\x1b[23;0t"), 0u);
    quit_with_ctrl_d_cleanly(q);
    EXPECT_EQ(count(q.output(), "\x1b[?1049l"), 1u);
}

// Between the two images the terminal stays raw: keys typed then are not echoed over the screen
// nor line-edited, and Enter stays a carriage return. The modes of before come back at the end.
TEST(RestartProgram, TheTerminalStaysRawThroughTheRestartAndIsGivenBackAtTheEnd)
{
    TmuxTestProvider provider(R"([{"text": "first answer zebra"}])");
    TmuxQuarnel q;
    start_session(q, provider);
    type_and_enter(q, "remember the word walrus");
    ASSERT_TRUE(q.wait_screen("first answer zebra", 20s)) << q.screen();
    ASSERT_NE(q.stty_now().find("-icanon"), std::string::npos) << q.stty_now();
    type_and_enter(q, "/restart");
    std::vector<std::string> cooked;
    const bool resumed = TmuxQuarnel::wait_for(
        [&] {
            const std::string modes = q.stty_now();
            if (modes.find("-icanon") == std::string::npos || modes.find("-echo ") == std::string::npos ||
                modes.find("-icrnl") == std::string::npos)
                cooked.push_back(modes);
            return q.screen().find("2 messages in the history") != std::string::npos;
        },
        20s);
    ASSERT_TRUE(resumed) << q.screen();
    EXPECT_TRUE(cooked.empty()) << cooked.size() << " readings of other modes, the first:\n" << cooked.front();
    quit_with_ctrl_d_cleanly(q);
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

// A person who types while the program replaces itself loses nothing: the letters typed during
// the hand-off, a few at a time, are all in the successor's input line in their order, and they
// reach the model when sent.
TEST(RestartProgram, KeysTypedDuringTheRestartReachTheSuccessor)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TmuxQuarnel q;
    start_session(q, provider);
    type_and_enter(q, "hello");
    ASSERT_TRUE(q.wait_screen("first answer", 20s)) << q.screen();

    type_and_enter(q, "/restart");
    // Letters go out in small groups from the moment the command is sent until well after the
    // successor is up, as a person typing on would send them.
    const std::string letters = "thequickbrownfoxjumpsoverthelazydogwhilerestarting";
    for (size_t at = 0; at < letters.size(); at += 1) {
        q.send_keys({"-l", letters.substr(at, 1)});
        std::this_thread::sleep_for(15ms);
    }
    ASSERT_TRUE(q.wait_screen("restarted ", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen(letters, 10s)) << "every letter typed during the restart is kept\n" << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return request_count(provider) >= 2; }, 20s)) << provider.log();
    const std::string log = provider.log();
    EXPECT_NE(log.substr(log.find('\n') + 1).find(letters), std::string::npos) << log;
}

// The pid of the job's shell: a child of the program whose command line holds `mark`.
std::optional<int> child_with(int parent, std::string_view mark)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string stat = read_file(it->path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent && read_file(it->path() / "cmdline").find(mark) != std::string::npos)
            return std::stoi(name);
    }
    return std::nullopt;
}

TEST(RestartProgram, ARunningJobCrossesTheRestartAndIsTheSuccessorsToFollowAndStop)
{
    TmuxTestProvider provider(
        R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "i=0; while [ $i -lt 3000 ]; do echo tick-$i; i=$((i+1)); sleep 0.1; done"}},)"
        R"( {"text": "It runs in the background."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.dir() / "run");
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
    const int pid = q.pid();
    type_and_enter(q, "start the job");
    ASSERT_TRUE(q.wait_screen("It runs in the background.", 20s)) << q.screen();
    std::optional<int> job;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return (job = child_with(pid, "tick-")).has_value(); }, 10s));

    // The card says the job is handed over; Enter restarts.
    type_and_enter(q, "/restart");
    ASSERT_TRUE(q.wait_screen("background jobs running: 1 \xE2\x80\x94 kept: handed over to the restarted session", 10s))
        << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("restarted ", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--resume") != std::string::npos; },
        10s));
    // The same job process, still this program's child, in the successor's jobs window.
    EXPECT_EQ(child_with(pid, "tick-"), job);
    type_and_enter(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("1 running of 1", 10s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("job 1 \u00B7 i=0", 10s)) << q.screen();
    // Its output reaches the successor as the job goes on printing (the command's own text holds
    // "tick-$i"; only the output has a number after the dash).
    const auto printed = [&q] {
        const std::string screen = q.screen();
        for (size_t at = screen.find("tick-"); at != std::string::npos; at = screen.find("tick-", at + 1))
            if (at + 5 < screen.size() && screen[at + 5] >= '0' && screen[at + 5] <= '9')
                return true;
        return false;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(printed, 10s)) << q.screen();

    q.send_keys({"k"});
    ASSERT_TRUE(q.wait_screen("stopping the job", 10s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(*job)); }, 10s))
        << "the successor ends the job it adopted";
}

// The job logs under the runtime folder, path and bytes.
std::vector<std::pair<std::filesystem::path, std::string>> job_logs(const std::filesystem::path& run)
{
    std::vector<std::pair<std::filesystem::path, std::string>> logs;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(run / "quarnel" / "jobs", error), end; !error && it != end;
         it.increment(error))
        if (it->path().extension() == ".log")
            logs.emplace_back(it->path(), read_file(it->path()));
    return logs;
}

// The job taken over goes on writing the log it had: one log holds its output from before the
// restart and after it.
TEST(RestartProgram, AJobTakenOverGoesOnInTheLogItHad)
{
    TmuxTestProvider provider(
        R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "i=0; while [ $i -lt 3000 ]; do echo tock-$i; i=$((i+1)); sleep 0.1; done"}},)"
        R"( {"text": "It runs in the background."}])");
    TmuxQuarnel q;
    const std::filesystem::path run = q.dir() / "run";
    std::filesystem::create_directories(run);
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", run.string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
    const int pid = q.pid();
    type_and_enter(q, "start the job");
    ASSERT_TRUE(q.wait_screen("It runs in the background.", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const auto logs = job_logs(run);
            return logs.size() == 1 && logs[0].second.find("tock-3\n") != std::string::npos;
        },
        10s));
    const std::filesystem::path log = job_logs(run)[0].first;

    type_and_enter(q, "/restart");
    ASSERT_TRUE(q.wait_screen("background jobs running: 1 \xE2\x80\x94 kept: handed over to the restarted session", 10s))
        << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("restarted ", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--resume") != std::string::npos; },
        10s));
    // Ticks printed well after the restart reach the same log, behind the first ones.
    const std::string at_restart = read_file(log);
    const auto later = [&] {
        const std::string now = read_file(log);
        return now.starts_with("tock-0\n") && now.size() > at_restart.size() + 40;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(later, 10s)) << read_file(log);
    const auto logs = job_logs(run);
    EXPECT_EQ(logs.size(), 1u) << "the successor keeps the job's one log";
}

// A program that starts a job and hands it over to quarnel, as an in-place restart does, in a
// hand-off quarnel cannot use (another version's): the pid of the job goes to a file.
constexpr std::string_view HANDING_OVER = R"(import os, subprocess, sys
job = subprocess.Popen(["/bin/sleep", "300"], start_new_session=True)
fd = os.pidfd_open(job.pid)
os.set_inheritable(fd, True)
with open(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
    out.write('{"v":99,"pid":%d,"sid":"","jobs":[{"id":1,"group":%d,"command":"sleep 300","fds":[%d]}]}'
              % (os.getpid(), job.pid, fd))
with open(sys.argv[2], "w") as out:
    out.write(str(job.pid))
os.environ["QUARNEL_HANDOFF"] = sys.argv[1]
os.execv(sys.argv[3], sys.argv[3:])
)";

// A job handed over in a hand-off the new program cannot use is ended, not left running with
// nobody to read or stop it.
TEST(RestartProgram, AJobInAHandoffThatCannotBeUsedIsEnded)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path script = q.dir() / "hand_over.py";
    std::ofstream(script) << HANDING_OVER;
    const std::filesystem::path pid_file = q.dir() / "job.pid";
    TmuxStart start;
    start.program = python3_path();
    start.args = {script.string(), (q.dir() / "handoff.json").string(), pid_file.string(), quarnel_path(),
                  "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK), 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("the restart hand-off was not used", 10s)) << q.screen();
    const std::string job = read_file(pid_file);
    ASSERT_FALSE(job.empty());
    // Ended: gone, or a zombie until its parent reaps it.
    const auto ended = [&] {
        const std::string stat = read_file("/proc/" + job + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(ended, 10s)) << read_file("/proc/" + job + "/stat");
    if (!ended())
        ::kill(std::stoi(job), SIGKILL);
}

// The same, in a hand-off this program can use, for a job that runs on another host through ssh:
// its destination and its name there come with it.
constexpr std::string_view HANDING_OVER_REMOTE = R"(import os, subprocess, sys
job = subprocess.Popen(["/bin/sleep", "300"], start_new_session=True)
fd = os.pidfd_open(job.pid)
os.set_inheritable(fd, True)
with open(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
    out.write('{"v":1,"pid":%d,"sid":"","jobs":[{"id":1,"group":%d,"command":"ssh box.example: make test",'
              '"total":0,"read":0,"remote_host":"box.example","remote_tag":"quarnel_job_r_7",'
              '"remote_accept_new":false,"fds":[%d]}]}' % (os.getpid(), job.pid, fd))
with open(sys.argv[2], "w") as out:
    out.write(str(job.pid))
os.environ["QUARNEL_HANDOFF"] = sys.argv[1]
os.execv(sys.argv[3], sys.argv[3:])
)";

// A job on another host crosses the restart still stoppable there: k in the successor's jobs
// window reaches the host through ssh, naming the job, not only the local ssh process.
TEST(RestartProgram, AJobOnAnotherHostCrossesAndItsStopReachesTheHost)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path script = q.dir() / "hand_over.py";
    std::ofstream(script) << HANDING_OVER_REMOTE;
    // The ssh on PATH writes down how it was called.
    const std::filesystem::path bin = q.dir() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path calls = q.dir() / "ssh.calls";
    std::ofstream(bin / "ssh") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << calls.string() << "'\nexit 0\n";
    std::filesystem::permissions(bin / "ssh", std::filesystem::perms::owner_all);
    const std::filesystem::path pid_file = q.dir() / "job.pid";
    TmuxStart start;
    start.program = python3_path();
    start.args = {script.string(), (q.dir() / "handoff.json").string(), pid_file.string(), quarnel_path(),
                  "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"PATH", bin.string() + ":/usr/local/bin:/usr/bin:/bin"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK), 20s)) << q.screen();
    const std::string job = read_file(pid_file);
    ASSERT_FALSE(job.empty());
    type_and_enter(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("1 running of 1", 10s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("job 1 \u00B7 ssh box.example: make test", 10s)) << q.screen();
    q.send_keys({"k"});
    ASSERT_TRUE(q.wait_screen("stopping the job", 10s)) << q.screen();
    const auto reached = [&] {
        const std::string said = read_file(calls);
        return said.find("box.example") != std::string::npos && said.find("r_7") != std::string::npos;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(reached, 10s)) << "ssh was called: " << read_file(calls);
    const auto ended = [&] {
        const std::string stat = read_file("/proc/" + job + "/stat");
        const size_t close = stat.rfind(')');
        return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(ended, 10s)) << read_file("/proc/" + job + "/stat");
    if (!ended())
        ::kill(std::stoi(job), SIGKILL);
}

// s on the card winds the jobs down first: the successor has none.
TEST(RestartProgram, SOnTheRestartCardStopsTheJobsBeforeTheRestart)
{
    TmuxTestProvider provider(
        R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "while :; do echo pulse-$$; sleep 0.2; done"}},)"
        R"( {"text": "It runs in the background."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.dir() / "run");
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
    const int pid = q.pid();
    type_and_enter(q, "start the job");
    ASSERT_TRUE(q.wait_screen("It runs in the background.", 20s)) << q.screen();
    std::optional<int> job;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return (job = child_with(pid, "pulse-")).has_value(); }, 10s));

    type_and_enter(q, "/restart");
    ASSERT_TRUE(q.wait_screen("s \xE2\x80\x94 stop the jobs first", 10s)) << q.screen();
    q.send_keys({"s"});
    ASSERT_TRUE(q.wait_screen("restarted ", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--resume") != std::string::npos; },
        10s));
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(*job)); }, 10s))
        << "the job was stopped before the restart";
    // The successor is at rest before the person types to it.
    ASSERT_TRUE(q.wait_for([&] {
        const std::vector<std::string> rows = q.screen_lines();
        return !rows.empty() && rows.back().find(" \xC2\xB7 ready") != std::string::npos;
    })) << q.screen();
    type_and_enter(q, "/jobs");
    ASSERT_TRUE(q.wait_screen("no jobs: the model starts one with job_start", 10s)) << q.screen();
}

TEST(RestartProgram, WithoutARestartARunningJobEndsWithTheSession)
{
    TmuxTestProvider provider(
        R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "while :; do echo beat-$$; sleep 0.2; done"}},)"
        R"( {"text": "It runs in the background."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.dir() / "run");
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
    const int pid = q.pid();
    type_and_enter(q, "start the job");
    ASSERT_TRUE(q.wait_screen("It runs in the background.", 20s)) << q.screen();
    std::optional<int> job;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return (job = child_with(pid, "beat-")).has_value(); }, 10s));
    // The first quit names the job it would stop; the second ends both.
    q.send_keys({"C-d"});
    ASSERT_TRUE(q.wait_screen("1 background job is running: quit again to stop it (/jobs shows it)", 10s))
        << q.screen();
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 20s)) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !std::filesystem::exists("/proc/" + std::to_string(*job)); }, 10s))
        << "a normal end winds the session's jobs down";
}

TEST(RestartProgram, ASessionNotWrittenToDiskRefusesTheRestart)
{
    // --no-session refuses /restart: the session would be lost.
    TmuxTestProvider provider(R"([{"text": "hello"}])");
    TmuxQuarnel q;
    start_session(q, provider, {"--no-session"});
    type_and_enter(q, "/restart");
    ASSERT_TRUE(q.wait_screen("a restart would lose it", 10s)) << q.screen();
    EXPECT_FALSE(q.exit_status());
}

// A stand-in for a newer installed build: it answers --version with `probe_code`; started for
// real it writes down its arguments and the hand-off it was given, and ends with 7. It carries a
// build stamp behind the marker, as a built program does.
void write_new_build(const std::filesystem::path& path, int probe_code, const std::filesystem::path& notes)
{
    std::ofstream script(path, std::ios::binary);
    script << "#!/bin/sh\n"
           << "if [ \"$1\" = --version ]; then exit " << probe_code << "; fi\n"
           << "printf '%s\\n' \"$@\" > '" << (notes / "args").string() << "'\n"
           << "cp \"$QUARNEL_HANDOFF\" '" << (notes / "handoff").string() << "'\n"
           << "exit 7\n"
           << "# " << std::string("\0QUARNEL-STAMP\0", 15) << R"({"v":"9.9.9","c":"fake123"})" << "\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The session runs as the installed command `bin/quarnel.exe` (a link to the built program), with
// a receipt naming it; then a newer build is put in the command's place, as an update does.
struct InstalledSession {
    explicit InstalledSession(const std::string& script = R"([{"text": "first answer zebra"}, {"text": "second answer"}])")
        : provider(script)
    {
    }
    TmuxTestProvider provider;
    TmuxQuarnel q;
    std::filesystem::path command;

    void start()
    {
        command = q.dir() / "bin" / "quarnel.exe";
        std::filesystem::create_directories(command.parent_path());
        std::filesystem::create_symlink(quarnel_path(), command);
        const std::filesystem::path update = q.dir() / "data" / "quarnel" / "update";
        std::filesystem::create_directories(update);
        std::ofstream(update / "receipt") << "link = \"" << command.string() << "\"\nchannel = \"nightly\"\n"
                                          << "source = \"site\"\ninstalled_at = 1\n";
        TmuxStart start;
        start.program = command.string();
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
        type_and_enter(q, "remember the word walrus");
        ASSERT_TRUE(q.wait_screen("first answer zebra", 20s)) << q.screen();
        ASSERT_TRUE(q.wait_screen("answer ", 10s)) << q.screen();
    }
    void install_new_build(int probe_code)
    {
        std::filesystem::remove(command);
        write_new_build(command, probe_code, q.dir());
    }
};

TEST(RestartProgram, SlashRestartStartsTheNewerInstalledBuildWithTheHandoff)
{
    InstalledSession s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    s.install_new_build(0);
    type_and_enter(s.q, "/restart");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.exit_status().has_value(); }, 20s)) << s.q.screen();
    EXPECT_EQ(s.q.exit_status(), 7) << "the process ends with the new build's code";
    const std::vector<std::string> args = output_lines(read_file(s.q.dir() / "args"));
    ASSERT_EQ(args.size(), 4u) << read_file(s.q.dir() / "args");
    EXPECT_EQ(args[0], "--resume");
    EXPECT_EQ(args[2], "--model");
    EXPECT_EQ(args[3], "test-model@openai");
    const std::string handoff = read_file(s.q.dir() / "handoff");
    EXPECT_NE(handoff.find("\"sid\":\"" + args[1] + "\""), std::string::npos) << handoff;
    EXPECT_NE(handoff.find("\"from\":\"0.1.0\u00b7"), std::string::npos) << handoff;
}

TEST(RestartProgram, ANewBuildThatDoesNotAnswerItsVersionLeavesTheRunningBuildToGoOn)
{
    InstalledSession s;
    ASSERT_NO_FATAL_FAILURE(s.start());
    const int pid = s.q.pid();
    s.install_new_build(3);
    type_and_enter(s.q, "/restart");
    ASSERT_TRUE(s.q.wait_screen("2 messages in the history", 20s)) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("--version failed: this session goes on as 0.1.0", 5s))
        << "the person learns why the new build was not started\n" << s.q.screen();
    EXPECT_FALSE(s.q.exit_status());
    EXPECT_FALSE(std::filesystem::exists(s.q.dir() / "args")) << "the new build was never started";
    EXPECT_NE(read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--resume"), std::string::npos);
    // The failed build is kept from automatic restarts for five minutes.
    const std::string guard = read_file(s.q.dir() / "data" / "quarnel" / "update" / "restart-guard");
    EXPECT_TRUE(guard.starts_with("fail\t9.9.9\u00b7fake123\t")) << guard;
}

// A build installed while the session sits idle, where the notice promises a restart by itself
// (seamless, the unset setting's meaning, or idle): the session, left alone with no key pressed,
// restarts into the new build with the hand-off.
TEST(RestartProgram, ASessionLeftAloneRestartsIntoABuildInstalledMeanwhile)
{
    for (const char* restart : {"", "restart_on_update = \"idle\"\n"}) {
        SCOPED_TRACE(restart);
        InstalledSession s;
        std::filesystem::create_directories(s.q.config_dir());
        std::ofstream(s.q.config_dir() / "settings.toml") << "updates = \"local\"\n" << restart;
        ASSERT_NO_FATAL_FAILURE(s.start());
        s.install_new_build(0);
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.exit_status().has_value(); }, 30s)) << s.q.screen();
        EXPECT_EQ(s.q.exit_status(), 7) << "the process ends with the new build's code";
        const std::vector<std::string> args = output_lines(read_file(s.q.dir() / "args"));
        ASSERT_FALSE(args.empty()) << "the new build was not started";
        EXPECT_EQ(args[0], "--resume");
        EXPECT_NE(read_file(s.q.dir() / "handoff").find("\"sid\":\""), std::string::npos);
    }
}

// A build installed while a standing goal's turn runs: at the turn's end the goal's next turn
// gives way, and the session restarts into the new build at that boundary.
TEST(RestartProgram, ARunningGoalGivesWayToTheNewBuildAtItsTurnsEnd)
{
    InstalledSession s(R"([{"text": "first answer zebra"},)"
                       R"( {"text": "Looked.\nHYPOTHESIS: x\nRESULT: y", "hold": "looked"},)"
                       R"( {"text": "Looked again.\nHYPOTHESIS: x\nRESULT: y"}])");
    std::filesystem::create_directories(s.q.config_dir());
    std::ofstream(s.q.config_dir() / "settings.toml") << "updates = \"local\"\n";
    ASSERT_NO_FATAL_FAILURE(s.start());
    // The check never passes, so the goal would take turn after turn.
    type_and_enter(s.q, "/goal --check \"false\" the lexer is fast");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return request_count(s.provider) == 2; }, 20s)) << s.q.screen();
    s.install_new_build(0);
    // The goal's turn ends once the session has seen the new build.
    ASSERT_TRUE(s.q.wait_screen(NEW_BUILD_SEEN)) << s.q.screen();
    s.provider.release("looked");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.exit_status().has_value(); }, 40s)) << s.q.screen();
    EXPECT_EQ(s.q.exit_status(), 7) << "the process ends with the new build's code";
    EXPECT_EQ(request_count(s.provider), 2u) << "no second goal turn went out\n" << s.provider.log();
    const std::vector<std::string> args = output_lines(read_file(s.q.dir() / "args"));
    ASSERT_FALSE(args.empty()) << "the new build was not started";
    EXPECT_EQ(args[0], "--resume");
}

// A message typed while a turn runs waits in the queue; a build installed meanwhile is taken up
// at the turn's end, before the queued message goes out.
TEST(RestartProgram, AQueuedMessageWaitsForTheNewBuildAtTheTurnsEnd)
{
    InstalledSession s(R"([{"text": "first answer zebra"},)"
                       R"( {"text": "slow answer", "hold": "slow"},)"
                       R"( {"text": "third answer"}])");
    std::filesystem::create_directories(s.q.config_dir());
    std::ofstream(s.q.config_dir() / "settings.toml") << "updates = \"local\"\n";
    ASSERT_NO_FATAL_FAILURE(s.start());
    type_and_enter(s.q, "count the lines slowly");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return request_count(s.provider) == 2; }, 20s)) << s.q.screen();
    s.install_new_build(0);
    type_and_enter(s.q, "and then the words");
    // The turn ends once the session has seen the new build and queued the message.
    ASSERT_TRUE(s.q.wait_screen(NEW_BUILD_SEEN)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen(QUEUED_ROW)) << s.q.screen();
    s.provider.release("slow");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.exit_status().has_value(); }, 40s)) << s.q.screen();
    EXPECT_EQ(s.q.exit_status(), 7) << "the process ends with the new build's code";
    EXPECT_EQ(request_count(s.provider), 2u) << "the queued message did not go out before the restart";
    const std::vector<std::string> args = output_lines(read_file(s.q.dir() / "args"));
    ASSERT_FALSE(args.empty()) << "the new build was not started";
    EXPECT_EQ(args[0], "--resume");
    // The successor is handed the message to send.
    const std::string handoff = read_file(s.q.dir() / "handoff");
    EXPECT_NE(handoff.find("and then the words"), std::string::npos) << handoff;
}

// Another build put in the place of the installed command (the receipt's link) while the session
// runs is told at once, with the first line of its release notes; nothing restarts by itself.
TEST(RestartProgram, ABuildInstalledWhileTheSessionRunsIsTold)
{
    TmuxTestProvider provider(R"([{"text": "hello"}])");
    TmuxQuarnel q;
    const std::filesystem::path command = q.dir() / "bin" / "quarnel.exe";
    std::filesystem::create_directories(command.parent_path());
    std::filesystem::create_symlink(quarnel_path(), command);
    std::ofstream(command.parent_path() / "NOTES") << "since 0.1.0\n- Faster start.\n";
    const std::filesystem::path update = q.dir() / "data" / "quarnel" / "update";
    std::filesystem::create_directories(update);
    std::ofstream(update / "receipt") << "link = \"" << command.string() << "\"\nchannel = \"nightly\"\n"
                                      << "source = \"site\"\ninstalled_at = 1\n";
    // Updates from the local installation, a restart only when asked.
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "settings.toml") << "updates = \"local\"\nrestart_on_update = \"ask\"\n";
    TmuxStart start;
    start.cols = 200;
    start.program = command.string();
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
    std::filesystem::remove(command);
    write_new_build(command, 0, q.dir());
    // The footer's line: the new build, the running one, the notes' headline, the stamp without a
    // format number, and only the restart by hand.
    std::string shown;
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            shown = q.screen();
            return shown.find("\xE2\x86\x91 quarnel 9.9.9\xC2\xB7" "fake123 installed (this session runs \xC2\xB7") !=
                       std::string::npos &&
                   shown.find(") \xC2\xB7 Faster start. \xC2\xB7 it reads older formats: this session may not open in "
                              "it \xE2\x80\x94 /restart") != std::string::npos;
        },
        10s))
        << shown;
    EXPECT_FALSE(q.exit_status());
    EXPECT_FALSE(std::filesystem::exists(q.dir() / "args")) << "the new build was not started";
}

// A restart asked for while a turn runs waits for it; once the turn ended it goes as `/restart`
// goes: with a job still running, the card asks first.
TEST(RestartProgram, ARestartAskedDuringATurnShowsTheJobsCardWhenTheTurnEnds)
{
    TmuxTestProvider provider(
        R"([{"text": "Starting it.", "tool": "job_start", "args": {"command": "while :; do echo beat-$$; sleep 0.2; done"}},)"
        R"( {"text": "It runs in the background."}, {"text": "Thought it over.", "hold": "thought"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.dir() / "run");
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_RUNTIME_DIR", (q.dir() / "run").string()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen(std::string(RESTART_PROMPT_MARK))) << q.screen();
    const int pid = q.pid();
    type_and_enter(q, "start the job");
    ASSERT_TRUE(q.wait_screen("It runs in the background.", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return child_with(pid, "beat-").has_value(); }, 10s));

    type_and_enter(q, "think it over");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return request_count(provider) == 3; }, 10s)) << provider.log();
    type_and_enter(q, "/restart");
    ASSERT_TRUE(q.wait_screen("the restart waits for", 10s)) << q.screen();
    provider.release("thought");
    ASSERT_TRUE(q.wait_screen("Thought it over.", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("background jobs running: 1 \xE2\x80\x94 kept: handed over to the restarted session", 10s))
        << q.screen();
    EXPECT_EQ(read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--resume"), std::string::npos)
        << "the card waits for the person";
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("restarted ", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return read_file("/proc/" + std::to_string(pid) + "/cmdline").find("--resume") != std::string::npos; },
        10s));
}

} // namespace
} // namespace quarnel::test
