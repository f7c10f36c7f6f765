// tests/tui/tmux_harness.h: the built quarnel in a real terminal: a private tmux server runs it in
// a window of a given size with a clean environment, records every byte it writes, sends keys and
// signals and reads the screen back. Every wait has a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::test {

// The scripted provider the whole-program tests talk to.
inline const std::string PROVIDER_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py";

// The program of that name on PATH; fails the test when there is none.
std::string program_path(const std::string& name);

struct TmuxStart {
    uint16_t cols = 100;
    uint16_t rows = 30;
    std::vector<std::string> args; // after the program's name
    std::filesystem::path cwd;     // empty: the scratch directory's "work"
    std::vector<std::pair<std::string, std::string>> env; // beside the clean environment
    std::string program; // empty: the built quarnel
};

class TmuxQuarnel {
public:
    TmuxQuarnel();
    ~TmuxQuarnel();

    // Starts the program; its output is recorded from its first byte.
    void start(const TmuxStart& start);

    std::string tmux(const std::vector<std::string>& args);
    // The screen as tmux holds it. Inside `wait_for` a screen read while the program has written
    // nothing since the last one (and no tmux command was given meanwhile) is that read again,
    // for at most half a second: a wait's poll then costs a file size, not a tmux client.
    std::string screen();
    std::vector<std::string> screen_lines();
    // The screen's lines once they have held still for `quiet` (up to `limit`): a position read
    // for a click must not be taken from a frame that the rows below it are still pushing up.
    std::vector<std::string> settled_lines(std::chrono::milliseconds quiet = std::chrono::milliseconds(400),
                                           std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    bool alternate_on();
    // Every byte written to the terminal since the start.
    std::string output();
    // Waits until `ready` holds, up to `limit`; true when it did. Its last check, at the limit,
    // reads the screen afresh. The default limit is long because a passing wait ends as soon as
    // the screen holds: only a failure waits it out, and a loaded machine with three test shards
    // per core takes more than ten seconds for a step that takes one when idle.
    static bool wait_for(const std::function<bool()>& ready,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    bool wait_screen(const std::string& text, std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // The program's process id (it writes it before it runs).
    int pid();
    // Its exit status as the shell saw it (128 + signal when killed); none until it ended.
    std::optional<int> exit_status();
    // `stty -g` of the terminal before the program ran and after it ended.
    std::string stty_before();
    std::string stty_after();
    // `stty -a` of the terminal now.
    std::string stty_now();
    void send_keys(const std::vector<std::string>& keys);

    const std::filesystem::path& config_dir() const { return m_config; }
    const std::filesystem::path& work_dir() const { return m_work; }
    const std::filesystem::path& dir() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::filesystem::path m_socket;
    std::filesystem::path m_config;
    std::filesystem::path m_work;
    bool m_started = false;
    // The last screen read, with the size of the recorded output before it and its time.
    std::string m_screen;
    std::optional<std::uintmax_t> m_screen_output_size;
    std::chrono::steady_clock::time_point m_screen_at;
};

// Writes `bytes` to the program as if the terminal had sent them (a mouse report).
void send_bytes(TmuxQuarnel& q, std::string_view bytes);
// A left press and release (SGR reports, counted from 1) on the first character of the first
// screen line that holds `text` (and begins with `line_start`); false when no line does.
bool press_on(TmuxQuarnel& q, const std::string& text, std::string_view line_start = {});

// The prompt's commands button, at the right end of the input's last row.
inline const std::string COMMANDS_BUTTON = "[ commands \xE2\x96\xB4 ]";
// A screen line without its trailing blanks and, when it ends with it, the commands button and
// the blanks before it: the input row as typed.
inline std::string without_commands_button(std::string line)
{
    const auto trim = [&] { line.erase(line.find_last_not_of(' ') + 1); };
    trim();
    if (line.ends_with(COMMANDS_BUTTON)) {
        line.resize(line.size() - COMMANDS_BUTTON.size());
        trim();
    }
    return line;
}

// Types `text`, waits until the screen shows it, then presses Enter.
void type_and_enter(TmuxQuarnel& q, const std::string& text);
// Ctrl+D, then waits until the program has ended.
void quit_with_ctrl_d(TmuxQuarnel& q);
// The same, and the program ended with status 0.
void quit_with_ctrl_d_cleanly(TmuxQuarnel& q);

// The scripted provider server on loopback, started in the background with `script`; it ends by
// itself after a minute. `url()` is its endpoint (chat completions, or the Responses one when it
// speaks that dialect), `log()` what it received.
class TmuxTestProvider {
public:
    // It stops by itself after `lifetime_s` seconds.
    explicit TmuxTestProvider(const std::string& script, int lifetime_s = 60, std::string dialect = "chat")
        : m_dialect(std::move(dialect))
    {
        using namespace std::chrono_literals;
        std::ofstream(m_dir / "script.json", std::ios::binary) << script;
        const std::string python = python3_path();
        EXPECT_FALSE(python.empty()) << "python3 is needed for the provider";
        const std::string line = "nohup '" + python + "' '" + PROVIDER_SERVER + "' serve " + m_dialect + " '" +
                                 (m_dir / "script.json").string() + "' '" + (m_dir / "port").string() + "' '" +
                                 (m_dir / "log").string() + "' " + std::to_string(lifetime_s) + " >/dev/null 2>&1 &";
        const ProgramOutput started = run_program("/bin/sh", {{"-c", line}, {}, {}, {}, {}});
        EXPECT_EQ(started.exit_code, 0) << started.err;
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir / "port").empty(); }, 15s))
            << "the provider did not start";
        m_port = read_file(m_dir / "port");
    }
    std::string url() const
    {
        const std::string path = m_dialect == "responses"   ? "/v1/responses"
                                 : m_dialect == "anthropic" ? "/v1/messages"
                                                            : "/v1/chat/completions";
        return "http://127.0.0.1:" + m_port + path;
    }
    std::string log() const { return read_file(m_dir / "log"); }
    // The worker's own requests for follow-up prompts after an answer, kept apart.
    std::string follow_ups_log() const { return read_file(m_dir / "log.follow-ups"); }
    // The planning worker's terminal-title requests, kept apart the same way.
    std::string titles_log() const { return read_file(m_dir / "log.titles"); }
    std::filesystem::path log_path() const { return m_dir / "log"; }
    // The model list a GET of ".../models" answers from now on.
    void serve_models(const std::string& json) const { std::ofstream(m_dir / "models.json", std::ios::binary) << json; }
    // The balance answer a GET of ".../balance" gives from now on.
    void serve_balance(const std::string& json) const { std::ofstream(m_dir / "balance.json", std::ios::binary) << json; }
    // Lets the answers of the script held under `name` ("hold") go.
    void release(const std::string& name) const { std::ofstream(m_dir / name, std::ios::binary) << '\n'; }

private:
    TempDir m_dir;
    std::string m_dialect;
    std::string m_port;
};

// The last user message of each request the provider logged, in order, as its text (the parts of
// a message given as parts joined).
std::vector<std::string> last_user_messages(const TmuxTestProvider& provider);
// The same once the provider has had `count` requests (or after 30 s, with fewer).
std::vector<std::string> wait_last_user_messages(const TmuxTestProvider& provider, size_t count);
// The messages one below the other, each after a "---" line: a failed check's context.
std::string joined_messages(const std::vector<std::string>& messages);

} // namespace quarnel::test
