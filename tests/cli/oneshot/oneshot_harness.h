// tests/cli/oneshot/oneshot_harness.h: what the whole-program tests share: a home of the run's
// own (its directories, its environment and the variables no run inherits), quarnel and bash
// under a time-out in it, the scripted provider on loopback (provider_server.py), recorded
// answer streams, chat-completions answers for an answer host and Python reading what was sent.
#pragma once

#include "tests/support/answer_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quarnel::test {

inline const std::string ONESHOT_SERVER = QUARNEL_SOURCE_DIR "/tests/cli/oneshot/provider_server.py";
// No run here takes more than a few seconds; a hung one is stopped well before the shard's limit.
inline constexpr const char* ONESHOT_RUN_SECONDS = "60";

void oneshot_write_file(const std::filesystem::path& path, const std::string& text);

// Starts a child with argv and only the environment given; its output goes to the files given.
pid_t oneshot_spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
                    const std::filesystem::path& err, const std::vector<std::string>& env);
// Waits for the child at most `limit`; kills it when it outlives the limit. The exit code, or
// 128 + the signal.
int oneshot_wait(pid_t pid, std::chrono::milliseconds limit);

// What a home holds beyond the common part: the file's own variables (set on top of the common
// ones), more names to unset, and whether the runs work in the home's "work" folder.
struct OneshotPlace {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    bool in_work = false;
};

// The run's home: configuration, data, cache and state directories inside a temporary directory,
// quarnel as "$Q", and no provider key or program variable of the person running the tests.
struct OneshotHome {
    TempDir dir;
    OneshotPlace place;

    explicit OneshotHome(OneshotPlace own = {});

    std::filesystem::path work() const { return dir / "work"; }
    // Where quarnel and shell lines run: the home, or its "work" folder.
    std::filesystem::path run_dir() const { return place.in_work ? work() : dir.path(); }
    std::map<std::string, std::string> env() const;
    std::vector<std::string> unset() const;
    // settings.toml of the home's configuration.
    void settings(const std::string& text) const;

    // quarnel with `args` under `timeout`, in run_dir().
    ProgramOutput quarnel(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {},
                          const std::string& input = "", const std::string& seconds = ONESHOT_RUN_SECONDS) const;
    // A bash line under the same time-out, in run_dir() (or `where`).
    ProgramOutput shell(const std::string& line, const std::map<std::string, std::string>& extra = {}) const;
    ProgramOutput shell_at(const std::filesystem::path& where, const std::string& line,
                           const std::map<std::string, std::string>& extra = {}) const;
};

// The provider on loopback. It stops by itself after a minute, and at the end of the test.
class OneshotProvider {
public:
    // It stops by itself `lifetime_s` seconds after its start.
    OneshotProvider(const std::string& dialect, const std::string& script, int lifetime_s = 60);
    ~OneshotProvider();
    OneshotProvider(const OneshotProvider&) = delete;
    OneshotProvider& operator=(const OneshotProvider&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + m_port + path; }
    std::string log() const;
    // What the provider wrote on its error stream (a handler's traceback), then whether it still
    // runs or how it ended, for a failure's message: a signal from elsewhere leaves no traceback.
    // A provider found ended is reaped here, so its process id is never signalled after.
    std::string errors();

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_port;
};

// The answer stream provider_server.py writes for `script` (its JSON list) in `dialect`, as
// --replay reads it.
ProgramOutput oneshot_recorded(const std::string& dialect, const std::string& script);

// Python 3 running `script` over `input`, stopped when it outlives the run's time-out.
ProgramOutput oneshot_python(const std::string& script, const std::string& input);
// What python reads of a text: `expression` over `lines` (the text's JSON lines, parsed).
std::string oneshot_python_reads(const std::string& text, const std::string& expression);
// The content of the last message of a chat log's request `index` (a tool's result, after a
// call), without its final line feed.
std::string oneshot_last_message_content(const std::string& log, int index);
// The names of the tools a chat log's first request offered, one space between.
std::string oneshot_offered_tool_names(const std::string& log);

// A valid 2x1 PNG image, made by Python.
ProgramOutput oneshot_tiny_png();

// Chat-completions stream pieces for an answer host, under the model name given.
struct OneshotChatCall {
    std::string name;
    std::string arguments; // JSON text, sent as it stands
};
std::string oneshot_chat_chunk(const std::string& delta, const std::string& finish = "null",
                               const std::string& model = "test-model");
std::string oneshot_chat_end(const std::string& finish, const std::string& model = "test-model");
// One answer of the model: its calls, with the ids call_1, call_2, ...
HostAnswer oneshot_chat_calls(const std::vector<OneshotChatCall>& calls, const std::string& model = "test-model");
// One bash call under the id given.
HostAnswer oneshot_chat_bash(const std::string& command, const std::string& id = "call_1",
                             const std::string& model = "test-model");
HostAnswer oneshot_chat_text(const std::string& text, const std::string& model = "test-model");
// Every request body the host got, one a line.
std::string oneshot_request_bodies(AnswerHost& host);
// Python over each request the host got, in order: `script` (its lines indented by eight spaces)
// runs with `m`, the request's messages. What it prints, as lines.
std::vector<std::string> oneshot_each_request(AnswerHost& host, const std::string& script);

// An auto mode checker of the home's own, on `checker` (an OpenAI-dialect account "custom/chk"
// in auth.json, its model list fresh, `checker` in settings.toml): it gives every call of a
// batch of one the same verdict, allowing all or refusing all. The run's own model and key stay.
void oneshot_checker_account(const OneshotHome& home, const AnswerHost& checker);
// The checker's one answer: call c1 allowed or refused.
HostAnswer oneshot_checker_verdict(bool allow);

// A first one-shot run in the home against a recorded answer; its journal's id.
std::string oneshot_first_run(const OneshotHome& home);
// A shell line appending journal lines to the session `id`, their ids and parents moved past
// the records the first run wrote (written as if it had written three).
std::string oneshot_append_command(const std::string& id, const std::vector<std::string>& lines);
// A shell line listing, from the session `id`'s first record of `first_kind`, the kinds of
// `count` records on one line, then the next record's kind, whether its parent is the record
// before it, and `extra` (a Python expression over the records `rs` and that first index `p`).
// It starts with the number of journals in the sessions folder.
std::string oneshot_kinds_command(const std::string& id, const std::string& first_kind, int count,
                                  const std::string& extra = "");

} // namespace quarnel::test
