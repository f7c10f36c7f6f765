// The take-over and give-back in a real pseudo-terminal: the bytes written, the modes the real
// stty reads back, and how the process ends on each way out.

#include "console/console_state.h"
#include "platform/signals.h"
#include "tests/console/pty_child.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarnel::console {
namespace {

using test::count_of;
using test::PtyChild;

// Strings rather than the header's constants, so that the tests can join them with + into one
// expected output.
const std::string START(START_SEQUENCE);
const std::string FULL_ENTER(FULLSCREEN_ENTER);
const std::string FULL_LEAVE(FULLSCREEN_LEAVE);
const std::string TAIL(LEAVE_TAIL);

// Runs in the child and never returns. pause() comes back after each handled signal, so the loop
// keeps the child alive when a signal is swallowed; exit code 3 marks a refused take-over.
void take_over_and_wait(ScreenMode mode)
{
    auto run = console_take_over(mode);
    if (!run)
        ::_exit(3);
    for (;;)
        ::pause();
}

// The UI's own form: the stop signals go to the signal thread, whose hook gives back.
void take_over_with_signal_thread(ScreenMode mode)
{
    // Blocking comes before the thread starts and before the take-over, so a stop signal can't
    // arrive in raw mode with no one set to give back. Exit code 4 tells this failure from the 3
    // of a refused take-over.
    if (!platform::stop_signals_block() || !platform::stop_signal_thread_start(console_stop_signal))
        ::_exit(4);
    take_over_and_wait(mode);
}

TEST(ConsoleTakeOver, WritesTheStartSequencesAndEntersRawMode)
{
    PtyChild child([] { take_over_and_wait(ScreenMode::FullScreen); });
    const std::string before = child.stty_before();
    // Waiting for the whole sequence makes sure the child has got this far before stty reads the
    // modes; without it the comparison would race with the take-over.
    ASSERT_TRUE(child.read_until(START + FULL_ENTER)) << child.output();
    const std::string raw = child.stty_g();
    EXPECT_NE(raw, before);
    // SIGKILL can't be caught, so this child ends without a give-back; the modes after it are not
    // checked here.
    child.signal(SIGKILL);
    child.wait();
}

TEST(ConsoleTakeOver, InlineWritesNoAlternateScreen)
{
    PtyChild child([] { take_over_and_wait(ScreenMode::Inline); });
    ASSERT_TRUE(child.read_until(START));
    child.signal(SIGTERM);
    const int status = child.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // The search stops before the final letter, so it finds both the switch to the alternate
    // screen (h) and the switch back (l).
    EXPECT_EQ(child.output().find("\x1b[?1049"), std::string::npos);
    EXPECT_EQ(count_of(child.output(), TAIL), 1u);
}

// One way to die: the signal sent, and whether the child runs the signal thread or relies on the
// handlers alone. The name becomes the end of the test's name.
struct DeathCase {
    const char* name;
    int signo;
    bool signal_thread;
};

class ConsoleGiveBack : public testing::TestWithParam<DeathCase> {};

TEST_P(ConsoleGiveBack, RestoresTheModesOnceAndDiesByTheSignal)
{
    const DeathCase c = GetParam();
    PtyChild child([c] {
        if (c.signal_thread)
            take_over_with_signal_thread(ScreenMode::FullScreen);
        else
            take_over_and_wait(ScreenMode::FullScreen);
    });
    const std::string before = child.stty_before();
    ASSERT_TRUE(child.read_until(START + FULL_ENTER)) << child.output();
    // Without this check a take-over that changed no mode would pass the last comparison of the
    // test.
    ASSERT_NE(child.stty_g(), before);
    child.signal(c.signo);
    const int status = child.wait();
    // The child must die by the signal itself; an exit with a code, even after a correct
    // give-back, fails here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signo);
    const std::string& out = child.output();
    // The first byte after the start sequences. Everything from there on has to be one full-screen
    // leave and one tail, so a second give-back or a stray byte fails the comparison.
    const size_t start = out.find(START + FULL_ENTER) + START.size() + FULL_ENTER.size();
    EXPECT_EQ(out.substr(start), FULL_LEAVE + TAIL);
    EXPECT_EQ(child.stty_g(), before);
}

// SIGTERM and SIGSEGV run on both paths, the other signals without the thread. The names must stay
// unique and hold just letters, digits and underscores, as gtest builds test names from them.
INSTANTIATE_TEST_SUITE_P(Signals, ConsoleGiveBack,
    testing::Values(DeathCase{"term_handler", SIGTERM, false}, DeathCase{"term_thread", SIGTERM, true},
                    DeathCase{"hup", SIGHUP, false}, DeathCase{"quit", SIGQUIT, false},
                    DeathCase{"segv", SIGSEGV, false}, DeathCase{"segv_thread", SIGSEGV, true},
                    DeathCase{"bus", SIGBUS, false}, DeathCase{"fpe", SIGFPE, false},
                    DeathCase{"ill", SIGILL, false}, DeathCase{"abrt", SIGABRT, false}),
    [](const testing::TestParamInfo<DeathCase>& info) { return std::string(info.param.name); });

TEST(ConsoleGiveBackFault, ARealFaultGivesBackBeforeTheCrash)
{
    // The child needs no signal from the test: it faults by itself right after the take-over. The
    // volatile access keeps the compiler from dropping the store.
    PtyChild child([] {
        auto run = console_take_over(ScreenMode::Inline);
        if (!run)
            ::_exit(3);
        // A store to a read-only page: a fault of the hardware, not one a sanitizer reports.
        static const int read_only_cell = 0;
        *const_cast<volatile int*>(&read_only_cell) = 1;
    });
    const std::string before = child.stty_before();
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << child.output();
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(count_of(child.output(), TAIL), 1u);
    EXPECT_EQ(child.stty_g(), before);
}

TEST(ConsoleGiveBackFault, TerminateGivesBack)
{
    PtyChild child([] {
        auto run = console_take_over(ScreenMode::Inline);
        if (!run)
            ::_exit(3);
        // std::terminate ends in abort by default, hence the SIGABRT below; the tail count of one
        // also rules out a second give-back on the way there.
        std::terminate();
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    EXPECT_EQ(count_of(child.output(), TAIL), 1u);
}

TEST(ConsoleInterrupt, SwallowedWhileRawOnEitherPath)
{
    for (bool thread : {false, true}) {
        PtyChild child([thread] {
            if (thread)
                take_over_with_signal_thread(ScreenMode::Inline);
            else
                take_over_and_wait(ScreenMode::Inline);
        });
        const std::string before = child.stty_before();
        ASSERT_TRUE(child.read_until(START));
        const std::string raw = child.stty_g();
        // Sent as a signal with kill semantics, not typed as a key, so raw mode by itself does not
        // stop it.
        child.signal(SIGINT);
        ::usleep(200 * 1000);
        // With WNOHANG, 0 means that the child exists and has not ended; a child killed by the
        // SIGINT would give its pid here. The sleep before it is needed because there is no event
        // to wait for when nothing should happen.
        EXPECT_EQ(::waitpid(child.pid(), nullptr, WNOHANG), 0) << "thread " << thread;
        EXPECT_EQ(child.stty_g(), raw);
        // Ends the child and shows that the swallowed interrupt did not use up the give-back: the
        // modes must still return.
        child.signal(SIGTERM);
        child.wait();
        EXPECT_EQ(child.stty_g(), before);
    }
}

TEST(ConsoleLeave, SecondLeaveWritesNothingAndTheTailAloneWithoutFullScreen)
{
    PtyChild child([] {
        auto run = console_take_over(ScreenMode::Inline);
        if (!run)
            ::_exit(3);
        // The first leave writes the tail; the second one and the give-back after it find nothing
        // left to do and add no bytes.
        console_leave_vt(platform::PendingInput::Discard);
        console_leave_vt(platform::PendingInput::Discard);
        console_give_back(*run);
        // Raw mode may be entered again after a give-back (around an external editor).
        if (!console_enter_vt())
            ::_exit(5);
        // The take-over was inline, so the flag is set by hand to make the next leave write the
        // full-screen part as well.
        console_state().fullscreen_active.store(true);
        console_leave_vt(platform::PendingInput::Keep);
        ::_exit(0);
    });
    const std::string before = child.stty_before();
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read in order: the take-over, the first leave, then the leave after the flag was set.
    // Entering again writes nothing, so START stands there once.
    EXPECT_EQ(child.output(), START + TAIL + FULL_LEAVE + TAIL);
    EXPECT_EQ(child.stty_g(), before);
}

// A give-back while a window had the cursor off turns it on again after the tail, once.
TEST(ConsoleLeave, AHiddenCursorIsShownAgainByTheGiveBack)
{
    PtyChild child([] {
        auto run = console_take_over(ScreenMode::Inline);
        if (!run)
            ::_exit(3);
        console_state().cursor_hidden.store(true);
        console_leave_vt(platform::PendingInput::Discard);
        console_give_back(*run);
        if (!console_enter_vt())
            ::_exit(5);
        // The second round shows that the first leave cleared the flag: its tail has no cursor
        // sequence after it.
        console_leave_vt(platform::PendingInput::Keep);
        ::_exit(0);
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(child.output(), START + TAIL + std::string(CURSOR_SHOW) + TAIL);
}

// A failed F_GETFL returns -1, which has all bits set, so a bad descriptor counts as non-blocking.
bool non_blocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// A terminal left non-blocking by whoever started the program: blocking while the UI holds it
// (a full terminal would refuse a frame with EAGAIN), non-blocking again once given back. The
// standard streams may be one open terminal or two.
TEST(ConsoleTakeOver, ANonBlockingTerminalBlocksWhileTakenAndIsGivenBackNonBlocking)
{
    for (const bool apart : {false, true}) {
        PtyChild child([apart] {
            if (apart) {
                // O_NONBLOCK belongs to the open file, and duplicated descriptors share it.
                // Opening the terminal again by its name gives descriptor 1 a flag of its own,
                // which must be cleared and restored separately from that of descriptor 0.
                const int output = ::open(::ttyname(0), O_RDWR | O_NOCTTY);
                if (output < 0 || ::dup2(output, 1) < 0)
                    ::_exit(2);
                ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
            }
            ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
            auto run = console_take_over(ScreenMode::Inline);
            if (!run)
                ::_exit(3);
            // Taken before the give-back, which changes the flags again. Exit code 4 then means
            // not blocking while taken, and 5 not restored afterwards.
            const bool taken_blocking = !non_blocking(0) && !non_blocking(1) && !non_blocking(run->output_fd);
            console_give_back(*run);
            if (!taken_blocking)
                ::_exit(4);
            ::_exit(non_blocking(0) && non_blocking(1) ? 0 : 5);
        });
        const int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "apart " << apart << ": " << status;
    }
    // A blocking terminal is given back blocking.
    PtyChild blocking([] {
        auto run = console_take_over(ScreenMode::Inline);
        if (!run)
            ::_exit(3);
        console_give_back(*run);
        ::_exit(non_blocking(0) || non_blocking(1) ? 5 : 0);
    });
    const int status = blocking.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ConsoleWindow, SizeFromTheTerminalAndTheFallback)
{
    PtyChild sized([] {
        auto run = console_take_over(ScreenMode::Inline);
        // The size was read at the take-over and stays in the result after the give-back. The two
        // numbers after the lambda are the columns and rows of the pseudo-terminal.
        console_give_back(*run);
        ::_exit(run->size == platform::TerminalSize{132, 43} ? 0 : 1);
    }, 132, 43);
    int status = sized.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // A terminal that reports 0 by 0 gets the fallback of 80 by 24; asking for the size needs no
    // take-over.
    PtyChild zero([] { ::_exit(console_window_size() == platform::TerminalSize{80, 24} ? 0 : 1); }, 0, 0);
    status = zero.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ConsoleTakeOver, RefusedWithoutATerminal)
{
    // The test's own standard streams may be a terminal; a child with pipes is not.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The forked child leaves through _exit on its one path, so it never goes on to run the rest
    // of the tests as a second copy of the runner.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], 0);
        ::dup2(fds[1], 1);
        auto run = console_take_over(ScreenMode::Inline);
        ::_exit(!run && run.error().message() == "the standard input and output are not a terminal" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace quarnel::console

namespace quarnel::console {
namespace {

TEST(ConsoleGiveBackFault, AFatalErrorGivesBackBeforeItsReport)
{
    test::PtyChild child([] {
        auto run = console_take_over(ScreenMode::Inline);
        if (!run)
            ::_exit(3);
        fatal("broken invariant");
    });
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    const std::string& out = child.output();
    // A missing tail gives npos, the largest value, so the order check below fails for it as well.
    // The tail has to come first for the report to land on the restored screen.
    const size_t tail = out.find(TAIL), report = out.find("quarnel: fatal: broken invariant");
    ASSERT_NE(report, std::string::npos) << out;
    EXPECT_LT(tail, report);
    EXPECT_EQ(test::count_of(out, TAIL), 1u);
    EXPECT_EQ(child.stty_g(), child.stty_before());
}

} // namespace
} // namespace quarnel::console
