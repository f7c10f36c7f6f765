/*
 * Checks how stop signals, the shared cancel flag and reads of standard input work together.
 * Scenarios that may end the process run in a child: the test binary starts itself again with an
 * environment variable set, a static initializer picks that up before the test runner starts, and
 * the exit code and printed text are compared. The reader tests run in this process on pipes with
 * flags of their own, so they need no signal. The last test starts the quarnel program itself and
 * watches its signal mask through /proc before sending a signal.
 */
#include "session/interrupt.h"
#include "platform/signals.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <string>
#include <thread>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::session;

namespace {

// True when SIGINT and SIGTERM are both blocked in the calling thread.
bool stop_signals_blocked_here()
{
    sigset_t current;
    // With a null set the call changes nothing and only reports the current mask, whatever the
    // first argument says.
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0)
        return false;
    return sigismember(&current, SIGINT) == 1 && sigismember(&current, SIGTERM) == 1;
}

// Waits (bounded) for a condition that another thread makes true.
template <class Condition>
bool interrupt_eventually(Condition condition)
{
    // 20000 sleeps of 1 ms give a bound of at least 20 seconds. The condition is called again and
    // again, so it must bear repeated calls until it first returns true.
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Flushed at once because some scenarios end without the flush that std::exit does; text still in
// the buffer would then be missing from the compared output.
void say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// What a run driver does after its run: a press means the run was interrupted.
[[noreturn]] void finish_like_a_run_driver()
{
    // The press count decides both the word and the exit code, so SIGTERM also ends with 130 here.
    // std::exit runs the atexit handler, which is why "clean-up ran" comes last in the expected
    // output.
    say(session::CTRL_PRESS_COUNT.load() != 0 ? "interrupted\n" : "done\n");
    std::exit(session::CTRL_PRESS_COUNT.load() != 0 ? 130 : 0);
}

void run_child_scenario(std::string_view scenario)
{
    // Comes before a scenario starts its first thread, because a new thread inherits the signal
    // mask of its creator. The worker below prints whether it did.
    session::interrupt_process_setup();
    // This line is the probe for an orderly end: it appears after std::exit and is missing when
    // the process is ended at once or through _Exit.
    std::atexit([] { say("clean-up ran\n"); });

    if (scenario == "first-press" || scenario == "sigterm") {
        // Asking for the flag is what turns a press into a cancel. The before-flag scenario leaves
        // this out and gets the signal's default action.
        session::CancelFlag flag = session::interrupt_state();
        std::thread worker([] { say(stop_signals_blocked_here() ? "worker blocked\n" : "worker open\n"); });
        worker.join();
        ::kill(::getpid(), scenario == "sigterm" ? SIGTERM : SIGINT);
        if (!interrupt_eventually([&] { return flag->load(); }))
            say("flag never set\n");
        finish_like_a_run_driver();
    }
    if (scenario == "second-press") {
        session::CancelFlag flag = session::interrupt_state();
        ::kill(::getpid(), SIGINT);
        // The first press must have been taken before the second is sent. Pending standard signals
        // do not queue, so two SIGINTs in quick succession could merge into one.
        interrupt_eventually([&] { return flag->load(); });
        say("first press cancelled\n");
        ::kill(::getpid(), SIGINT);
        // The process should be gone long before this sleep is over. If it is not, the line after
        // it makes the output differ from the expected one.
        std::this_thread::sleep_for(std::chrono::seconds(20));
        say("survived the second press\n");
        std::exit(0);
    }
    if (scenario == "before-flag") {
        ::kill(::getpid(), SIGINT);
        std::this_thread::sleep_for(std::chrono::seconds(20));
        say("survived\n");
        std::exit(0);
    }
    if (scenario == "during-read") {
        session::CancelFlag flag = session::interrupt_state();
        int fds[2];
        if (::pipe(fds) != 0)
            std::exit(3);
        session::InterruptibleStdin reader(flag, fds[0]);
        // The press waits for the reading flag so that it falls into the read. Sent earlier, it
        // would set the cancel flag first and the read would be refused, as in read-after-press.
        std::thread presser([] {
            interrupt_eventually([] { return session::STDIN_READ_IN_PROGRESS.load(); });
            ::kill(::getpid(), SIGINT);
        });
        presser.detach();
        char buf[16];
        (void)session::stdin_interruptible_read(reader, buf); // the writer never writes
        say("read returned\n");
        std::exit(0);
    }
    if (scenario == "blocking-read" || scenario == "blocking-read-after-press") {
        session::CancelFlag flag = session::interrupt_state();
        if (scenario == "blocking-read-after-press") {
            ::kill(::getpid(), SIGINT);
            interrupt_eventually([&] { return flag->load(); });
        } else {
            std::thread presser([] {
                interrupt_eventually([] { return session::STDIN_READ_IN_PROGRESS.load(); });
                ::kill(::getpid(), SIGINT);
            });
            // The thread object goes out of scope before the read begins, and destroying a
            // joinable std::thread calls std::terminate. Joining is no way out, as the thread
            // waits for that very read.
            presser.detach();
        }
        int fds[2];
        if (::pipe(fds) != 0)
            std::exit(3);
        // Marks a plain read that does not look at the cancel flag. In the after-press variant the
        // flag is set already and no second press follows, so the process has to end from here on
        // instead of blocking in the read.
        const session::StdinBlockingRead reading;
        char buf[16];
        (void)::read(fds[0], buf, sizeof(buf)); // the writer never writes
        say("read returned\n");
        std::exit(0);
    }
    if (scenario == "read-after-press") {
        session::CancelFlag flag = session::interrupt_state();
        int fds[2];
        // The bytes are ready before the press, so the refusals below come from the flag and not
        // from an empty pipe.
        if (::pipe(fds) != 0 || ::write(fds[1], "line\n", 5) != 5)
            std::exit(3);
        session::InterruptibleStdin reader(flag, fds[0]);
        ::kill(::getpid(), SIGINT);
        interrupt_eventually([&] { return flag->load(); });
        char buf[16];
        auto read = session::stdin_interruptible_read(reader, buf);
        auto fill = session::stdin_interruptible_fill(reader);
        if (!read && !fill && read.error().message() == "interrupted" &&
            fill.error().message() == "interrupted" && !session::STDIN_READ_IN_PROGRESS.load())
            say("reads refused\n");
        finish_like_a_run_driver();
    }
    if (scenario == "sigpipe") {
        int fds[2];
        if (::pipe(fds) != 0)
            std::exit(3);
        ::close(fds[0]);
        // Writing to a pipe without a reader raises SIGPIPE, whose default action ends the
        // process. The write can return EPIPE only because that action is no longer in force.
        errno = 0;
        if (::write(fds[1], "x", 1) < 0 && errno == EPIPE)
            say("write failed with EPIPE\n");
        std::exit(0);
    }
    if (scenario == "hook") {
        // Static storage lets the lambda use it without a capture. 0 means the hook was not
        // called, 2 that it saw Terminate and 1 that it saw another signal.
        static std::atomic<int> hooked{0};
        session::stop_signal_hook_set([](platform::StopSignal signal) {
            hooked.store(signal == platform::StopSignal::Terminate ? 2 : 1);
        });
        ::kill(::getpid(), SIGTERM);
        interrupt_eventually([] { return hooked.load() != 0; });
        say(hooked.load() == 2 ? "hook saw SIGTERM\n" : "hook missed\n");
        // Skips the atexit handler, so the expected output of this scenario has no clean-up line.
        std::_Exit(0);
    }
    say("unknown scenario\n");
    std::_Exit(4);
}

// The test binary runs itself as the child process of a scenario; the child never reaches the
// test runner.
const bool CHILD_RUN = [] {
    // This runs during static initialization, before main, so scenario code must not count on
    // dynamically initialized objects of other source files. In a normal test run the variable is
    // unset and the initializer just returns false.
    if (const char* scenario = std::getenv("QUARNEL_INTERRUPT_SCENARIO"))
        run_child_scenario(scenario);
    return false;
}();

quarnel::test::ProgramOutput run_scenario(const std::string& scenario)
{
    quarnel::test::ProgramRun run;
    run.env["QUARNEL_INTERRUPT_SCENARIO"] = scenario;
    // The path names the running binary wherever it was built, so the child has the same scenarios
    // as the parent.
    return quarnel::test::run_program("/proc/self/exe", run);
}

} // namespace

namespace {

// The output is compared as a whole, so the order of the lines counts as well as their text.
struct ScenarioCase {
    const char* scenario;
    int exit_code;
    const char* out;
};

void expect_scenarios(std::initializer_list<ScenarioCase> cases)
{
    for (const auto& c : cases) {
        auto child = run_scenario(c.scenario);
        EXPECT_EQ(child.exit_code, c.exit_code) << c.scenario << ": " << child.err;
        EXPECT_EQ(child.out, c.out) << c.scenario;
    }
}

} // namespace

TEST(Interrupt, StopSignalsCancelTheRunOnceAndEndItWith130)
{
    expect_scenarios({
        {"first-press", 130, "worker blocked\ninterrupted\nclean-up ran\n"},
        {"sigterm", 130, "worker blocked\ninterrupted\nclean-up ran\n"},
        {"read-after-press", 130, "reads refused\ninterrupted\nclean-up ran\n"},
    });
}

TEST(Interrupt, PressThatCannotBeWoundDownEndsTheProcessAtOnceWithoutCleanUp)
{
    // None of these outputs has the clean-up line, which shows that the process did not leave
    // through std::exit.
    expect_scenarios({
        {"second-press", 130, "first press cancelled\n"},
        {"during-read", 130, ""},
        {"blocking-read", 130, ""},
        {"blocking-read-after-press", 130, ""},
        {"before-flag", 128 + SIGINT, ""}, // the default action, as if nothing were installed
    });
}

TEST(Interrupt, BrokenPipeIsAnErrorAndAFrontEndHookTakesTheSignalsInstead)
{
    expect_scenarios({
        {"sigpipe", 0, "write failed with EPIPE\nclean-up ran\n"},
        {"hook", 0, "hook saw SIGTERM\n"},
    });
}

TEST(Interrupt, StateIsOneFlagAndOtherControlTypesAreNotHandled)
{
    session::CancelFlag first = session::interrupt_state();
    session::CancelFlag second = session::interrupt_state();
    // Both calls must hand out the same object, not just equal values: a press sets one flag, and
    // whoever holds it has to see that.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(session::cancel_flag_if_created().get(), first.get());
    EXPECT_FALSE(first->load());
    const uint32_t presses = session::CTRL_PRESS_COUNT.load();
    EXPECT_FALSE(session::console_ctrl_handler(2)); // a closing console is not ours
    EXPECT_EQ(session::CTRL_PRESS_COUNT.load(), presses);
}

TEST(InterruptibleStdin, ReadsThroughTheBufferAndStraightIntoLargeBuffers)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = "first line\nsecond line\n";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
    session::InterruptibleStdin reader(std::make_shared<std::atomic<bool>>(false), fds[0]);

    char small[6];
    // Of the 23 bytes written, 6 are handed out here, and the fill below still shows the other 17.
    ASSERT_EQ(session::stdin_interruptible_read(reader, small).value(), 6u);
    EXPECT_EQ(std::string(small, 6), "first ");
    auto rest = session::stdin_interruptible_fill(reader).value();
    EXPECT_EQ(rest, "line\nsecond line\n");
    // A fill does not use up what it returns; only consume does. Dropping the 5 bytes of "line\n"
    // leaves the 12 of the second line.
    session::stdin_interruptible_consume(reader, 5);
    EXPECT_EQ(session::stdin_interruptible_fill(reader).value(), "second line\n");
    session::stdin_interruptible_consume(reader, 100); // more than buffered: only what is there
    EXPECT_FALSE(session::STDIN_READ_IN_PROGRESS.load());

    // With the buffer empty, a read into a buffer of at least 8 KiB goes straight through.
    const std::string big(10000, 'z');
    // A thread writes so that a full pipe cannot block the test before it reads. Closing the write
    // end makes the last read return 0, which ends the loop below.
    std::thread writer([&] {
        (void)::write(fds[1], big.data(), big.size());
        ::close(fds[1]);
    });
    std::string got;
    std::vector<char> large(session::InterruptibleStdin::BUFFER_SIZE + 100);
    for (;;) {
        // A read from a pipe may return fewer bytes than asked for, so the pieces are joined until
        // the end of the input.
        size_t n = session::stdin_interruptible_read(reader, large).value();
        if (n == 0)
            break;
        got.append(large.data(), n);
    }
    writer.join();
    EXPECT_EQ(got, big);
    EXPECT_EQ(session::stdin_interruptible_fill(reader).value(), "");
    ::close(fds[0]);
}

TEST(InterruptibleStdin, SetFlagRefusesEveryReadWithInterrupted)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "data", 4), 4);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    session::InterruptibleStdin reader(flag, fds[0]);
    // The fill leaves its 4 bytes in the buffer, so the refused read below shows that even bytes
    // already read are held back once the flag is set.
    ASSERT_EQ(session::stdin_interruptible_fill(reader).value(), "data");
    flag->store(true);
    char buf[4];
    auto read = session::stdin_interruptible_read(reader, buf);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "interrupted");
    EXPECT_EQ(read.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(session::stdin_interruptible_fill(reader).error().message(), "interrupted");
    EXPECT_FALSE(session::STDIN_READ_IN_PROGRESS.load());
    ::close(fds[0]);
    ::close(fds[1]);
}

namespace {

// The quarnel program waiting for its prompt on a standard input that never ends.
class WaitingProgram {
public:
    // The parent keeps the write end open and writes nothing, so the program's read sees neither
    // data nor an end. EXPECT is used because a fatal ASSERT cannot stand in a constructor.
    WaitingProgram()
    {
        int in[2];
        EXPECT_EQ(::pipe(in), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(in[1]);
            const std::string program = quarnel::test::quarnel_path();
            ::execl(program.c_str(), program.c_str(), "-p", nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        m_stdin = in[1];
    }
    ~WaitingProgram()
    {
        // The pid is -1 after a failed fork or once wait_status has reaped the child. kill with -1
        // would signal every process this user may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_stdin);
    }

    // True once the main thread has the stop signals blocked (read from /proc).
    bool stop_signals_blocked()
    {
        return interrupt_eventually([&] {
            // Opened afresh for each try, as the content is made when it is read and a stream
            // already at its end would show no change.
            std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                // The mask is hexadecimal, with signal n at bit n-1: SIGINT is 2 and gives 0x2,
                // SIGTERM is 15 and gives 0x4000, together 0x4002.
                if (line.starts_with("SigBlk:"))
                    return (std::stoull(line.substr(7), nullptr, 16) & 0x4002) == 0x4002;
            }
            return false;
        });
    }

    // The wait status once the process has ended; -1 when it does not end in time.
    int wait_status()
    {
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs, so polling goes on until it
        // returns the child's pid and has filled in the status.
        if (!interrupt_eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }))
            return -1;
        // The child is reaped now and its number may be given to another process, so the
        // destructor must not use it again.
        m_pid = -1;
        return status;
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

} // namespace

TEST(InterruptibleStdin, RefusedOrFailedFillLeavesTheDescriptorAloneAndTheReadingFlagClear)
{
    // Set flag: refused before any read, so the bytes stay for a later reader.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "kept", 4), 4);
    auto flag = std::make_shared<std::atomic<bool>>(true);
    session::InterruptibleStdin stopped(flag, fds[0]);
    auto refused = session::stdin_interruptible_fill(stopped);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "interrupted");
    EXPECT_EQ(refused.error().kind(), ErrorKind::Cancelled);
    EXPECT_FALSE(session::STDIN_READ_IN_PROGRESS.load());
    flag->store(false);
    // The same reader works again once its flag is cleared, and getting the bytes proves that the
    // refused fill had not taken them.
    EXPECT_EQ(session::stdin_interruptible_fill(stopped).value(), "kept");
    ::close(fds[0]);
    ::close(fds[1]);

    // A read error is returned as it is, and the flag is clear after it.
    session::InterruptibleStdin broken(std::make_shared<std::atomic<bool>>(false), -1);
    // Descriptor -1 makes the read itself fail. The reading flag must be cleared on this path too,
    // since a press that finds it set ends the process at once, as in the during-read scenario.
    auto failed = session::stdin_interruptible_fill(broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message(), "interrupted");
    EXPECT_FALSE(session::STDIN_READ_IN_PROGRESS.load());
}

TEST(Interrupt, ProgramWithSignalsBlockedStillEndsOnAStopSignalBeforeAnyRunStarts)
{
    for (int signo : {SIGINT, SIGTERM}) {
        // A fresh program for each signal; its destructor ends the child also when an ASSERT
        // leaves the test early.
        WaitingProgram program;
        // Waiting for the blocked mask makes sure the signal meets a program that has begun its
        // signal setup, not one that is still starting.
        ASSERT_TRUE(program.stop_signals_blocked()) << signo;
        ASSERT_EQ(::kill(program.pid(), signo), 0);
        const int status = program.wait_status();
        ASSERT_NE(status, -1) << "the program ignored signal " << signo;
        // Before the handler is installed the signal's default action ends the program; once it
        // is (before the prompt is read), the stop is a cancel with 130. Either way it ends.
        const bool by_signal = WIFSIGNALED(status) && WTERMSIG(status) == signo;
        const bool cancelled = WIFEXITED(status) && WEXITSTATUS(status) == 130;
        EXPECT_TRUE(by_signal || cancelled) << status;
    }
}
