// tests/tui/tmux_harness.cpp: the tmux harness.
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"

namespace quarnel::test {

namespace {

// Runs a program in a private tmux session, drives it with keys and reads back its screen,
// recorded output and exit status. The shell script in the window and the test talk through small
// files in the scratch directory: the test creates one to let the program go, the script leaves
// the process id, terminal settings and status in others. Every tmux command goes through one
// method, which also drops the remembered screen, so a read after a key press is a fresh one.
// Waits poll these files and the screen, and a per-thread counter tells the screen reader when an
// earlier read may stand in. The remaining helpers build on this for typing, clicking, quitting
// and reading the provider's log.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A file that does not exist gives an empty string, the same as an empty one.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Above zero while `wait_for` polls: a screen read may then be the last one again.
thread_local int polling = 0;

// Counts rather than sets a flag, so a polling loop inside another does not end the outer one's
// polling. A copy would count down without having counted up, hence no copies.
struct Polling {
    Polling() { ++polling; }
    ~Polling() { --polling; }
    Polling(const Polling&) = delete;
    Polling& operator=(const Polling&) = delete;
};

// A screen read is taken again at least this often while polling, whatever the output did.
constexpr std::chrono::milliseconds SCREEN_REUSE_LIMIT{500};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

} // namespace

std::string program_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        // Empty entries in PATH are skipped instead of being taken as the current directory.
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    ADD_FAILURE() << name << " is not installed (scripts/setup-deps.sh --tests)";
    return name;
}

TmuxQuarnel::TmuxQuarnel()
{
    m_socket = m_dir / "tmux.sock";
    m_config = m_dir / "config";
    m_work = m_dir / "work";
    std::filesystem::create_directories(m_config);
    std::filesystem::create_directories(m_work);
    std::filesystem::create_directories(m_dir / "home");
    std::filesystem::create_directories(m_dir / "data");
}

TmuxQuarnel::~TmuxQuarnel()
{
    // This body runs before the members are destroyed, so the socket in the scratch directory is
    // still there to reach the server through.
    if (m_started)
        (void)run_program(program_path("tmux"), {{"-S", m_socket.string(), "kill-server"}, {}, {}, {}, {}});
}

std::string TmuxQuarnel::tmux(const std::vector<std::string>& args)
{
    ProgramRun run;
    // The own socket keeps this server apart from others, and the empty config keeps a user's tmux
    // settings out of the test. The command's name must come first in `args`: the failure message
    // reads it.
    run.args = {"-S", m_socket.string(), "-f", "/dev/null"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    // Keys, sizes and the like can change the screen without a byte of output.
    m_screen_output_size.reset();
    ProgramOutput out = run_program(program_path("tmux"), run);
    EXPECT_EQ(out.exit_code, 0) << "tmux " << args.front() << ": " << out.err;
    return out.out;
}

void TmuxQuarnel::start(const TmuxStart& start)
{
    const std::filesystem::path cwd = start.cwd.empty() ? m_work : start.cwd;
    // Quoting is nested: each word here, then the inner script, then the whole script. Each shell
    // on the way takes off one layer, so an argument with blanks or quotes arrives unchanged.
    std::string program = quoted(start.program.empty() ? quarnel_path() : start.program);
    for (const std::string& arg : start.args)
        program += " " + quoted(arg);
    const std::string d = m_dir.path().string();
    // The inner shell writes its pid and becomes the program; the outer one records how it
    // ended and how it left the terminal, then stays so the window can still be read.
    const std::string inner = "echo $$ > " + quoted(d + "/pid") + "; exec " + program;
    // The script holds at the "go" file until the recording is attached. The status is written
    // under a temporary name and moved into place, so a reader finds it whole or not at all; the
    // move comes after stty1, so once "exit" exists the later settings are there too.
    const std::string script = "cd " + quoted(cwd.string()) + " && while [ ! -e " + quoted(d + "/go") +
                               " ]; do sleep 0.02; done; stty -g > " + quoted(d + "/stty0") + "; sh -c " +
                               quoted(inner) + "; echo $? > " + quoted(d + "/exit.tmp") + "; stty -g > " +
                               quoted(d + "/stty1") + "; mv " + quoted(d + "/exit.tmp") + " " +
                               quoted(d + "/exit") + "; sleep 120";
    std::string extra;
    // These come after the defaults on env's command line, where the later assignment of a name
    // wins: a test can replace XDG_DATA_HOME to share another session's data.
    for (const auto& [name, value] : start.env)
        extra += " " + name + "=" + quoted(value);
    const std::string command = "env -i PATH=/usr/local/bin:/usr/bin:/bin TERM=xterm-256color HOME=" +
                                quoted(d + "/home") + " XDG_DATA_HOME=" + quoted(d + "/data") +
                                " QUARNEL_CONFIG_DIR=" + quoted(m_config.string()) + extra + " sh -c " +
                                quoted(script);
    tmux({"new-session", "-d", "-s", "q", "-x", std::to_string(start.cols), "-y", std::to_string(start.rows),
          command});
    m_started = true;
    tmux({"pipe-pane", "-t", "q", "cat >> " + quoted(d + "/output")});
    // Only now may the program run: releasing it before `pipe-pane` could lose its first bytes.
    std::ofstream(m_dir / "go").put('\n');
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(m_dir / "pid"); }));
}

std::string TmuxQuarnel::screen()
{
    // tmux draws what the program wrote before it hands the bytes to the recording, so with the
    // recording's size unchanged since the size taken before the last read, that read holds all
    // of it.
    std::error_code error;
    // Taken before the capture: bytes that arrive during it make the next size differ and force a
    // new read. A size taken afterwards could count bytes the capture lacks.
    const std::uintmax_t size = std::filesystem::file_size(m_dir / "output", error);
    const auto now = std::chrono::steady_clock::now();
    if (polling > 0 && !error && m_screen_output_size == size && now - m_screen_at < SCREEN_REUSE_LIMIT)
        return m_screen;
    m_screen = tmux({"capture-pane", "-p", "-t", "q"});
    // Has to follow the capture, because `tmux` clears the size. With no recording to measure it
    // stays empty, and the next call captures again.
    if (!error)
        m_screen_output_size = size;
    // A reused read does not move this time, so the reuse limit counts from the last real capture.
    m_screen_at = now;
    return m_screen;
}

std::vector<std::string> TmuxQuarnel::screen_lines()
{
    return output_lines(screen());
}

// Each change restarts the quiet time: with the default 400 ms, a change seen at 150 ms lets it
// return at about 550 ms at the earliest. At the limit it returns the last read, settled or not.
std::vector<std::string> TmuxQuarnel::settled_lines(std::chrono::milliseconds quiet, std::chrono::milliseconds limit)
{
    const Polling scope;
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string last = screen();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string now = screen();
        if (now != last) {
            last = std::move(now);
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= quiet) {
            break;
        }
    }
    return output_lines(last);
}

void send_bytes(TmuxQuarnel& q, std::string_view bytes)
{
    std::vector<std::string> args = {"send-keys", "-t", "q", "-H"};
    // The unsigned type matters: a negative char would widen to ffffffe2 and be cut to "ff", where
    // byte E2 must give "e2".
    for (unsigned char c : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        args.emplace_back(hex);
    }
    q.tmux(args);
}

void type_and_enter(TmuxQuarnel& q, const std::string& text)
{
    // With -l the text is typed letter by letter, so a word such as Enter is not taken for a key's
    // name.
    q.send_keys({"-l", text});
    ASSERT_TRUE(q.wait_screen(text)) << q.screen();
    q.send_keys({"Enter"});
}

void quit_with_ctrl_d(TmuxQuarnel& q)
{
    using namespace std::chrono_literals;
    q.send_keys({"C-d"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
}

void quit_with_ctrl_d_cleanly(TmuxQuarnel& q)
{
    quit_with_ctrl_d(q);
    // A program still running has failed the wait already.
    if (q.exit_status()) {
        EXPECT_EQ(q.exit_status(), 0) << q.screen();
    }
}

// Python writes the messages to files named 0, 1, 2 and so on, which are read back until a number
// is missing. Files keep line breaks inside a message apart from the breaks between messages.
std::vector<std::string> last_user_messages(const TmuxTestProvider& provider)
{
    std::vector<std::string> messages;
    if (!std::filesystem::exists(provider.log_path()))
        return messages;
    TempDir out;
    // The provider may be writing a line as the log is read: a line not ended yet is left for the
    // next look.
    const std::string code = "import json,sys,os\n"
                             "n=0\n"
                             "for l in open(sys.argv[1]):\n"
                             "    if not l.startswith('{') or not l.endswith('\\n'): continue\n"
                             "    ms=[x for x in json.loads(l).get('body',{}).get('messages',[]) if x['role']=='user']\n"
                             "    if not ms: continue\n"
                             "    m=ms[-1]['content']\n"
                             "    t=m if isinstance(m,str) else ''.join(p.get('text','') for p in m)\n"
                             "    open(os.path.join(sys.argv[2],str(n)),'wb').write(t.encode())\n"
                             "    n+=1\n";
    const ProgramOutput ran =
        run_program(python3_path(), {{"-c", code, provider.log_path().string(), out.path().string()}, {}, {}, {}, {}});
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    for (size_t n = 0; std::filesystem::exists(out.path() / std::to_string(n)); ++n)
        messages.push_back(read_file(out.path() / std::to_string(n)));
    return messages;
}

std::vector<std::string> wait_last_user_messages(const TmuxTestProvider& provider, size_t count)
{
    using namespace std::chrono_literals;
    std::vector<std::string> messages;
    // Each poll replaces the whole list, so after a time-out the caller gets what the last look
    // found and has to check the size itself.
    TmuxQuarnel::wait_for([&] { return (messages = last_user_messages(provider)).size() >= count; }, 30s);
    return messages;
}

std::string joined_messages(const std::vector<std::string>& messages)
{
    std::string all;
    for (const std::string& m : messages)
        all += "---\n" + m + "\n";
    return all;
}

bool press_on(TmuxQuarnel& q, const std::string& text, std::string_view line_start)
{
    const std::vector<std::string> lines = q.settled_lines();
    for (size_t row = 0; row < lines.size(); ++row) {
        const size_t at = lines[row].find(text);
        if (at == std::string::npos || !lines[row].starts_with(line_start))
            continue;
        size_t cells = 0;
        // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx), taking
        // each character as one cell wide. After a border of three bytes and a blank, the text is
        // at byte 4 but cell 2, so the report says column 3.
        for (unsigned char c : lines[row].substr(0, at))
            cells += (c & 0xC0) != 0x80;
        const std::string where = std::to_string(cells + 1) + ";" + std::to_string(row + 1);
        send_bytes(q, "\x1b[<0;" + where + "M");
        send_bytes(q, "\x1b[<0;" + where + "m");
        return true;
    }
    return false;
}

bool TmuxQuarnel::alternate_on()
{
    return trimmed(tmux({"display", "-p", "-t", "q", "#{alternate_on}"})) == "1";
}

std::string TmuxQuarnel::output()
{
    return file_text(m_dir / "output");
}

bool TmuxQuarnel::wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    {
        const Polling scope;
        while (std::chrono::steady_clock::now() < end) {
            if (ready())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // Outside the polling scope, so this check does not reuse a screen unless an outer loop is
    // polling. It also means `ready` is asked at least once, even with a limit of zero.
    return ready();
}

bool TmuxQuarnel::wait_screen(const std::string& text, std::chrono::milliseconds limit)
{
    return wait_for([&] { return screen().find(text) != std::string::npos; }, limit);
}

int TmuxQuarnel::pid()
{
    return std::stoi(file_text(m_dir / "pid"));
}

std::optional<int> TmuxQuarnel::exit_status()
{
    if (!std::filesystem::exists(m_dir / "exit"))
        return std::nullopt;
    return std::stoi(file_text(m_dir / "exit"));
}

std::string TmuxQuarnel::stty_before()
{
    return trimmed(file_text(m_dir / "stty0"));
}

// Empty until the program has ended; wait for `exit_status` to have a value first.
std::string TmuxQuarnel::stty_after()
{
    return trimmed(file_text(m_dir / "stty1"));
}

std::string TmuxQuarnel::stty_now()
{
    // stty runs outside the window on the pane's device, so asking prints nothing on the screen
    // under test.
    const std::string tty = trimmed(tmux({"display", "-p", "-t", "q", "#{pane_tty}"}));
    return run_program(program_path("stty"), {{"-a", "-F", tty}, {}, {}, {}, {}}).out;
}

// The entries go to tmux as they are, so options such as -l may come first.
void TmuxQuarnel::send_keys(const std::vector<std::string>& keys)
{
    std::vector<std::string> args{"send-keys", "-t", "q"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

} // namespace quarnel::test
