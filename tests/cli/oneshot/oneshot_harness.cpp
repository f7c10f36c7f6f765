// tests/cli/oneshot/oneshot_harness.cpp: see oneshot_harness.h.
#include "tests/cli/oneshot/oneshot_harness.h"

#include "accounts/credentials/providers.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace quarnel::test {

// Binary mode writes the bytes of text unchanged. An existing file is replaced, and the temporary
// stream is closed at the end of the statement, so a child started next finds the whole text.
void oneshot_write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Starts argv[0] without waiting and returns its pid, or -1 if it could not be started. argv must
// not be empty, and argv[0] is taken as a path, with no search through PATH. env is the child's
// whole environment, as nothing is inherited from the test. The caller has to reap the child, for
// instance with oneshot_wait.
pid_t oneshot_spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
                    const std::filesystem::path& err, const std::vector<std::string>& env)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its standard input gets end of file at once instead of sharing the test's
    // own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call. The cast is there
    // only because posix_spawn takes char* elements.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Polls until the child ends and gives its exit code, or 128 plus the signal number: a child ended
// by SIGTERM (15) gives 143. Past the limit the child is killed, the running test is marked as
// failed and the result is -1.
int oneshot_wait(pid_t pid, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid gives 0 as long as the child is still running and its pid once it has
    // ended.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            // This wait blocks, so the killed child is reaped and leaves no zombie behind.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "a child outlived its time-out";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

OneshotHome::OneshotHome(OneshotPlace own) : place(std::move(own))
{
    // Reads the member, as own has already been moved from by now.
    if (place.in_work)
        std::filesystem::create_directories(work());
}

// Points HOME and the XDG directories into this home's own directory, so runs do not touch the
// user's files. Q holds the program's path, which lets a shell line start it as "$Q".
std::map<std::string, std::string> OneshotHome::env() const
{
    std::map<std::string, std::string> vars = {{"HOME", dir.path().string()},
                                               {"XDG_CONFIG_HOME", (dir / "config").string()},
                                               {"XDG_DATA_HOME", (dir / "data").string()},
                                               {"XDG_CACHE_HOME", (dir / "cache").string()},
                                               {"XDG_STATE_HOME", (dir / "state").string()},
                                               {"QUARNEL_LANG", "en"},
                                               {"Q", quarnel_path()}};
    // Comes after the defaults so that a variable of the place replaces a default with the same
    // name.
    for (const auto& [k, v] : place.env)
        vars[k] = v;
    return vars;
}

// The variables set win over these: a run's env is applied after its unset list.
std::vector<std::string> OneshotHome::unset() const
{
    std::vector<std::string> names = {"QUARNEL_MODEL", "QUARNEL_BASE_URL", "QUARNEL_PERMISSION",
                                      "QUARNEL_CONFIG_DIR", "QUARNEL_ALLOW_HTTP", "QUARNEL_TASK_PARENT",
                                      "QUARNEL_TASK_WATCH", "QUARNEL_TASK_ASK", "QUARNEL_TASK_CACHE_KEY",
                                      "QUARNEL_TASK_DEPTH", "QUARNEL_CLAUDE", "QUARNEL_AGY", "CODEX_HOME",
                                      "CLAUDE_CONFIG_DIR"};
    names.insert(names.end(), place.unset.begin(), place.unset.end());
    // Adds the key variables of every provider in the table, so keys set in the developer's shell
    // stay out of the run. Empty entries in a row are skipped.
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
        for (std::string_view var : row.key_vars)
            if (!var.empty())
                names.emplace_back(var);
    return names;
}

// Sets up the checker as provider custom/chk, served by the given host. The provider id has to be
// the same in auth.json, models.toml and the checker setting, and the model name the same in the
// last two. The settings file is written whole, so a later call of settings() drops the checker
// line unless its text repeats it.
void oneshot_checker_account(const OneshotHome& home, const AnswerHost& checker)
{
    const std::filesystem::path config = home.dir / "config" / "quarnel";
    std::filesystem::create_directories(config);
    std::ofstream(config / "auth.json") << R"({"providers":{"custom/chk":{"type":"api-key","key":"kchk","base":")"
                                        << checker.url("/v1") << R"(","api":"openai"}}})";
    // The model list is stamped with the current time, as a fixed number would grow older with
    // each run.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::ofstream(config / "models.toml") << "version = 1\n\n[\"custom/chk\"]\nupdated = " << now.count()
                                          << "\nmodels = [\"judge-model\"]\n";
    home.settings("checker = \"judge-model@custom/chk\"\n");
}

// Wraps one verdict, for id c1, as the text of an ordinary chat answer. With allow true the text
// holds "decision":"allow", otherwise "deny". The model name matches the one in
// oneshot_checker_account.
HostAnswer oneshot_checker_verdict(bool allow)
{
    return oneshot_chat_text(std::string(R"({"verdicts":[{"id":"c1","decision":")") + (allow ? "allow" : "deny") +
                                 R"(","reason":"the checker's verdict"}]})",
                             "judge-model");
}

void OneshotHome::settings(const std::string& text) const
{
    std::filesystem::create_directories(dir / "config" / "quarnel");
    std::ofstream(dir / "config" / "quarnel" / "settings.toml") << text;
}

// Runs the program under timeout: after the given seconds it gets SIGTERM, and SIGKILL five
// seconds later if it is still there. With "30" that means 30 and 35 seconds.
ProgramOutput OneshotHome::quarnel(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& extra,
                                   const std::string& input, const std::string& seconds) const
{
    ProgramRun run;
    run.args = {"-k", "5", seconds, quarnel_path()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.env = env();
    // The last layer wins: extra replaces what env() gives, which already has the place's
    // variables over the defaults.
    for (const auto& [k, v] : extra)
        run.env[k] = v;
    run.unset = unset();
    run.stdin_text = input;
    run.cwd = run_dir().string();
    return run_program("/usr/bin/timeout", run);
}

ProgramOutput OneshotHome::shell(const std::string& line, const std::map<std::string, std::string>& extra) const
{
    return shell_at(run_dir(), line, extra);
}

// Like quarnel(), but bash runs the line in the given directory, under the fixed limit
// ONESHOT_RUN_SECONDS.
ProgramOutput OneshotHome::shell_at(const std::filesystem::path& where, const std::string& line,
                                    const std::map<std::string, std::string>& extra) const
{
    ProgramRun run;
    run.args = {"-k", "5", ONESHOT_RUN_SECONDS, "/bin/bash", "-c", line};
    run.env = env();
    for (const auto& [k, v] : extra)
        run.env[k] = v;
    run.unset = unset();
    run.cwd = where.string();
    return run_program("/usr/bin/timeout", run);
}

// Writes the script to a file, starts the Python server on it in the background and returns once
// the server's port file exists, or after 15 seconds. A missing port marks the test as failed but
// does not throw, so the object is still built, with an empty m_port.
OneshotProvider::OneshotProvider(const std::string& dialect, const std::string& script, int lifetime_s)
{
    oneshot_write_file(m_dir / "script.json", script);
    m_pid = oneshot_spawn({python3_path(), ONESHOT_SERVER, "serve", dialect, (m_dir / "script.json").string(),
                           (m_dir / "port").string(), (m_dir / "log").string(), std::to_string(lifetime_s)},
                          m_dir / "server.out", m_dir / "server.err", {"PATH=/usr/bin:/bin"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!std::filesystem::exists(m_dir / "port") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_port = read_file(m_dir / "port");
    EXPECT_FALSE(m_port.empty()) << "the provider did not start: " << read_file(m_dir / "server.err");
}

OneshotProvider::~OneshotProvider()
{
    // The check matters: kill with pid -1 would signal every process the user may signal. m_pid is
    // -1 after a failed start and after errors() has reaped the server.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        (void)oneshot_wait(m_pid, std::chrono::seconds(10));
    }
}

std::string OneshotProvider::log() const { return read_file(m_dir / "log"); }

// Gives the server's error output with a note on its state, for use in failure messages. It does
// not wait for a server that still runs.
std::string OneshotProvider::errors()
{
    std::string state = "it still runs";
    int status = 0;
    if (m_pid <= 0)
        state = "it did not start";
    else if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // The server has been reaped here and its pid may be reused, so the destructor must not
        // signal it.
        m_pid = -1;
        state = WIFEXITED(status) ? "it had exited with " + std::to_string(WEXITSTATUS(status))
                                  : "it had been killed by signal " + std::to_string(WTERMSIG(status));
    }
    return read_file(m_dir / "server.err") + "(" + state + ")";
}

// Runs the server script in its stream mode and returns what it prints, with the script text fed
// through standard input. The name __main__ makes the file behave as if started directly. dialect
// is pasted between single quotes in Python code, so it must not contain one.
ProgramOutput oneshot_recorded(const std::string& dialect, const std::string& script)
{
    return oneshot_python("import sys, runpy; sys.argv = ['p', 'stream', '" + dialect +
                              "', '/dev/stdin']; runpy.run_path('" + ONESHOT_SERVER + "', run_name='__main__')",
                          script);
}

ProgramOutput oneshot_python(const std::string& script, const std::string& input)
{
    ProgramRun run;
    run.args = {"-k", "5", ONESHOT_RUN_SECONDS, python3_path(), "-c", script};
    // Fixes the encoding of Python's standard streams, whatever the locale is.
    run.env = {{"PYTHONIOENCODING", "utf-8"}};
    run.stdin_text = input;
    return run_program("/usr/bin/timeout", run);
}

// Parses each non-blank line of text as JSON into the list lines, then prints the expression. For
// two lines, "len(lines)" gives "2" and a newline; that newline is part of the result.
std::string oneshot_python_reads(const std::string& text, const std::string& expression)
{
    const ProgramOutput read = oneshot_python(
        "import json, sys\nlines = [json.loads(l) for l in sys.stdin.read().splitlines() if l.strip()]\n"
        "print(" + expression + ")",
        text);
    EXPECT_EQ(read.exit_code, 0) << read.err << "\n" << text;
    return read.out;
}

std::string oneshot_last_message_content(const std::string& log, int index)
{
    std::string text =
        oneshot_python_reads(log, "lines[" + std::to_string(index) + "]['body']['messages'][-1]['content']");
    // Takes off only the newline that print adds, so a content that itself ends in a newline keeps
    // it.
    if (text.ends_with('\n'))
        text.pop_back();
    return text;
}

// Looks at the first request alone. The names are joined by spaces and end in print's newline; a
// request without tools gives just that newline.
std::string oneshot_offered_tool_names(const std::string& log)
{
    return oneshot_python_reads(log, "' '.join(t['function']['name'] for t in lines[0]['body'].get('tools', []))");
}

// Builds the image in Python so that lengths and checksums are computed. A chunk's length counts
// its data only, while the CRC covers type and data. The 2 by 1 RGB image needs seven raw bytes:
// one filter byte and two pixels of three. The image is in the result's out.
ProgramOutput oneshot_tiny_png()
{
    return oneshot_python(
        "import zlib, struct, sys\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 1, 8, 2, 0, 0, 0))"
        " + chunk(b'IDAT', zlib.compress(b'\\x00\\xff\\x00\\x00\\x00\\x00\\xff')) + chunk(b'IEND', b''))\n",
        "");
}

// delta and finish are pasted as raw JSON, so finish is either null or a string with its quotes.
// The blank line at the end closes the event.
std::string oneshot_chat_chunk(const std::string& delta, const std::string& finish, const std::string& model)
{
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"" + model +
           "\",\"choices\":[{\"index\":0,\"delta\":" + delta + ",\"finish_reason\":" + finish + "}]}\n\n";
}

// Here finish is a bare word, and the quotes are added. The closing events are a chunk with an
// empty delta and the finish reason, one with the usage and no choices, and the [DONE] mark.
std::string oneshot_chat_end(const std::string& finish, const std::string& model)
{
    return oneshot_chat_chunk("{}", "\"" + finish + "\"", model) +
           "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"model\":\"" + model +
           "\",\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":5,\"total_tokens\":17}}\n\n"
           "data: [DONE]\n\n";
}

// Sends each call whole in a chunk of its own. The second call, for example, has index 1 and id
// call_2.
HostAnswer oneshot_chat_calls(const std::vector<OneshotChatCall>& calls, const std::string& model)
{
    std::string body;
    for (size_t i = 0; i < calls.size(); ++i) {
        std::string delta = "{";
        // The role goes out once, with the first chunk of the message.
        if (i == 0)
            delta += "\"role\":\"assistant\",";
        delta += "\"tool_calls\":[{\"index\":" + std::to_string(i) + ",\"id\":\"call_" + std::to_string(i + 1) +
                 "\",\"type\":\"function\",\"function\":{\"name\":" + json_quote(calls[i].name) +
                 ",\"arguments\":" + json_quote(calls[i].arguments) + "}}]}";
        body += oneshot_chat_chunk(delta, "null", model);
    }
    return {200, "text/event-stream", body + oneshot_chat_end("tool_calls", model), {}};
}

HostAnswer oneshot_chat_bash(const std::string& command, const std::string& id, const std::string& model)
{
    // The command is quoted twice, as arguments is a string that itself holds JSON. echo "a"
    // becomes {"command":"echo \"a\""}, and that text is then quoted again.
    const std::string delta = "{\"role\":\"assistant\",\"tool_calls\":[{\"index\":0,\"id\":" + json_quote(id) +
                              ",\"type\":\"function\",\"function\":{\"name\":\"bash\",\"arguments\":" +
                              json_quote("{\"command\":" + json_quote(command) + "}") + "}}]}";
    return {200, "text/event-stream", oneshot_chat_chunk(delta, "null", model) + oneshot_chat_end("tool_calls", model),
            {}};
}

HostAnswer oneshot_chat_text(const std::string& text, const std::string& model)
{
    return {200, "text/event-stream",
            oneshot_chat_chunk("{\"role\":\"assistant\",\"content\":" + json_quote(text) + "}", "null", model) +
                oneshot_chat_end("stop", model),
            {}};
}

// One body per line, which is the form oneshot_each_request reads; it relies on a body having no
// line breaks of its own.
std::string oneshot_request_bodies(AnswerHost& host)
{
    std::string bodies;
    for (const HostRequest& request : host.requests())
        bodies += request.body + "\n";
    return bodies;
}

// script becomes part of the body of a Python loop, so its lines need eight spaces of indent. It
// runs once per request with m set to that request's messages, and the printed lines of all
// requests come back in order.
std::vector<std::string> oneshot_each_request(AnswerHost& host, const std::string& script)
{
    const ProgramOutput read = run_python("import json, sys\n"
                                          "for line in sys.stdin.read().splitlines():\n"
                                          "    if line.strip():\n"
                                          "        m = json.loads(line)['messages']\n" +
                                              script,
                                          oneshot_request_bodies(host));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return output_lines(read.out);
}

// Makes a first session by replaying a recorded answer and returns its id, the session file's name
// without .jsonl. The shell line uses relative paths, so the home's run directory has to be
// home.dir, where the answer is written.
std::string oneshot_first_run(const OneshotHome& home)
{
    oneshot_write_file(home.dir / "answer.sse", oneshot_recorded("responses", R"([{"text":"Hello there"}])").out);
    const ProgramOutput first = home.shell("\"$Q\" -p hi --replay answer.sse");
    EXPECT_EQ(first.exit_code, 0) << first.err;
    return home.shell("cd data/quarnel/sessions/* && j=$(ls *.jsonl) && echo -n ${j%.jsonl}").out;
}

// Builds a shell line that appends records to a session. The caller numbers them as if the file
// held three lines, and k shifts id and parent to the real length: with 7 lines k is 4, so id 4
// with parent 3 becomes 8 with parent 7. The quoted heredoc word keeps the shell from expanding
// anything in the lines.
std::string oneshot_append_command(const std::string& id, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return "cd data/quarnel/sessions/* && " + python3_path() + " -c \"import json,sys\n"
           "j=sys.argv[1]; k=sum(1 for _ in open(j))-3; out=open(j,'a')\n"
           "for l in sys.stdin.read().splitlines():\n"
           "  r=json.loads(l); r['id']+=k; r['parent']+=k; out.write(json.dumps(r,separators=(',',':'))+'\\n')\" " +
           id + ".jsonl <<'QUARNEL_LINES'\n" + text + "QUARNEL_LINES\n";
}

// Builds a shell line that prints the number of session files, then count kinds from the first
// first_kind on, then the next record's kind and whether its parent is the record before it. For
// kinds a b c d, with b and 2, that is "b c" and then "d True" if d follows c. first_kind must
// occur, with at least count records after it. extra is a further Python expression for the last
// line.
std::string oneshot_kinds_command(const std::string& id, const std::string& first_kind, int count,
                                  const std::string& extra)
{
    const std::string n = std::to_string(count);
    return "cd data/quarnel/sessions/* && ls *.jsonl | wc -l && " + python3_path() + " -c \"import json,sys\n"
           "rs=[json.loads(l) for l in open(sys.argv[1])]\n"
           "p=[r['kind'] for r in rs].index('" + first_kind + "')\n"
           "print(' '.join(r['kind'] for r in rs[p:p+" + n + "]))\n"
           "print(rs[p+" + n + "]['kind'], rs[p+" + n + "]['parent']==rs[p+" + n + "-1]['id']" +
           (extra.empty() ? "" : ", " + extra) + ")\" " + id + ".jsonl";
}

} // namespace quarnel::test
