// The reader thread over real descriptors: a pipe for the input, a pseudo-terminal for the
// window size, a real SIGWINCH.

#include "console/input_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <pty.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace quarnel::console {
namespace {

using namespace std::chrono_literals;
using Post = std::variant<std::string, platform::TerminalSize>;

// Collects what the reader posts; shared with the thread, which may outlive the test body.
struct Posts {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Post> items;
    bool ui_gone = false;

    bool wait_for(size_t count, std::chrono::milliseconds limit = 5s)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, limit, [&] { return items.size() >= count; });
    }
    std::vector<Post> snapshot()
    {
        std::lock_guard guard(lock);
        return items;
    }
};

ReaderSink sink_into(std::shared_ptr<Posts> posts)
{
    auto add = [posts](Post post) {
        std::lock_guard guard(posts->lock);
        if (posts->ui_gone)
            return false;
        posts->items.push_back(std::move(post));
        posts->changed.notify_all();
        return true;
    };
    return ReaderSink{[add](std::string bytes) { return add(std::move(bytes)); },
                      [add](platform::TerminalSize size) { return add(size); }};
}

struct Pty {
    int master = -1, slave = -1;
    Pty(unsigned short cols, unsigned short rows)
    {
        winsize size = {};
        size.ws_col = cols;
        size.ws_row = rows;
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    }
    void resize(unsigned short cols, unsigned short rows)
    {
        winsize size = {};
        size.ws_col = cols;
        size.ws_row = rows;
        ::ioctl(master, TIOCSWINSZ, &size);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    void write(std::string_view bytes) { EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void close_writer()
    {
        ::close(fds[1]);
        fds[1] = -1;
    }
    ~Pipe()
    {
        ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
};

TEST(ConsoleReader, PostsBytesThenTheEmptyBatchAtEndOfInput)
{
    Pipe input;
    Pty window(100, 30);
    auto posts = std::make_shared<Posts>();
    auto control = console_reader_start({sink_into(posts), input.fds[0], window.slave});
    ASSERT_TRUE(control) << control.error().message();
    input.write("ab\x1b[A");
    ASSERT_TRUE(posts->wait_for(1));
    input.close_writer();
    ASSERT_TRUE(posts->wait_for(2));
    EXPECT_EQ(posts->snapshot(), (std::vector<Post>{std::string("ab\x1b[A"), std::string()}));
    EXPECT_TRUE(console_reader_join(*control, 5s));
    // A pause on an ended reader returns at once.
    console_reader_pause(*control);
}

TEST(ConsoleReader, ResizesArePostedOnlyWhenTheSizeChanged)
{
    Pipe input;
    Pty window(100, 30);
    auto posts = std::make_shared<Posts>();
    auto control = console_reader_start({sink_into(posts), input.fds[0], window.slave});
    ASSERT_TRUE(control);
    // The same size again: nothing; a new size: one resize.
    ::kill(::getpid(), SIGWINCH);
    std::this_thread::sleep_for(100ms);
    window.resize(120, 40);
    ::kill(::getpid(), SIGWINCH);
    ASSERT_TRUE(posts->wait_for(1));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts->snapshot(), (std::vector<Post>{platform::TerminalSize{120, 40}}));
    console_reader_shutdown(*control);
    EXPECT_TRUE(console_reader_join(*control, 5s));
    input.close_writer();
}

ReaderState console_reader_state(ReaderControl& control)
{
    std::lock_guard guard(control.pause->lock);
    return control.pause->state;
}

TEST(ConsoleReader, APausedReaderLeavesInputUnreadUntilResumed)
{
    Pipe input;
    Pty window(80, 24);
    auto posts = std::make_shared<Posts>();
    auto control = console_reader_start({sink_into(posts), input.fds[0], window.slave});
    ASSERT_TRUE(control);
    console_reader_pause(*control);
    EXPECT_EQ(console_reader_state(*control), ReaderState::Paused);
    // A second pause and a resume of a running reader change nothing.
    console_reader_pause(*control);
    input.write("typed for the editor");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(posts->snapshot().empty());
    console_reader_resume(*control);
    ASSERT_TRUE(posts->wait_for(1));
    EXPECT_EQ(posts->snapshot(), (std::vector<Post>{std::string("typed for the editor")}));
    console_reader_resume(*control);
    EXPECT_EQ(console_reader_state(*control), ReaderState::Running);
    console_reader_shutdown(*control);
    EXPECT_TRUE(console_reader_join(*control, 5s));
    console_reader_pause(*control);
    input.close_writer();
}

// A pause asked for while a key waits: the program that gets the terminal reads that key, and
// the reader, let go, waits for the terminal again instead of reading on what it saw before the
// pause; so the next pause is answered at once and the key typed after it is left for the
// program.
TEST(ConsoleReader, AfterAPauseTheReaderWaitsAgainAndTheNextPauseIsAnsweredAtOnce)
{
    Pipe input;
    Pty window(80, 24);
    auto posts = std::make_shared<Posts>();
    // The first post holds the reader until the pause is asked for and a key waits behind it.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> in_post = entered->get_future();
    auto first_post = std::make_shared<std::atomic<bool>>(true);
    ReaderSink sink = sink_into(posts);
    ReaderSink held{[open, entered, first_post, forward = sink.input_bytes](std::string bytes) {
                        if (first_post->exchange(false)) {
                            entered->set_value();
                            open.wait_for(10s);
                        }
                        return forward(std::move(bytes));
                    },
                    sink.resize};
    auto control = console_reader_start({held, input.fds[0], window.slave});
    ASSERT_TRUE(control);
    input.write("a");
    ASSERT_EQ(in_post.wait_for(10s), std::future_status::ready);
    std::thread first([&] { console_reader_pause(*control); });
    for (int waited = 0; console_reader_state(*control) != ReaderState::PauseRequested && waited < 10000; ++waited)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(console_reader_state(*control), ReaderState::PauseRequested);
    input.write("b");
    gate->set_value();
    first.join();
    EXPECT_EQ(console_reader_state(*control), ReaderState::Paused);
    // The program that held the terminal took the key.
    char taken = 0;
    EXPECT_EQ(::read(input.fds[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'b');
    console_reader_resume(*control);

    auto second = std::async(std::launch::async, [&] { console_reader_pause(*control); });
    const bool answered = second.wait_for(5s) == std::future_status::ready;
    input.write("c");
    second.wait();
    EXPECT_TRUE(answered);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(posts->snapshot(), (std::vector<Post>{std::string("a")}));
    console_reader_shutdown(*control);
    EXPECT_TRUE(console_reader_join(*control, 5s));
    input.close_writer();
}

TEST(ConsoleReader, EndsSilentlyWhenTheUiIsGone)
{
    Pipe input;
    Pty window(80, 24);
    auto posts = std::make_shared<Posts>();
    posts->ui_gone = true;
    auto control = console_reader_start({sink_into(posts), input.fds[0], window.slave});
    ASSERT_TRUE(control);
    input.write("x");
    EXPECT_TRUE(console_reader_join(*control, 5s));
    EXPECT_TRUE(posts->snapshot().empty());
}

TEST(ConsoleReader, AHungUpTerminalEndsTheInput)
{
    auto window = std::make_unique<Pty>(80, 24);
    auto posts = std::make_shared<Posts>();
    auto control = console_reader_start({sink_into(posts), window->slave, window->slave});
    ASSERT_TRUE(control);
    ::close(window->master);
    window->master = ::open("/dev/null", O_RDONLY);
    ASSERT_TRUE(posts->wait_for(1));
    EXPECT_EQ(posts->snapshot(), (std::vector<Post>{std::string()}));
    EXPECT_TRUE(console_reader_join(*control, 5s));
}

} // namespace
} // namespace quarnel::console
