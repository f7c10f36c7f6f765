// The whole program in a real terminal (tmux) against the scripted provider on loopback: a prompt
// typed and sent with Enter runs a real turn on the session worker, and the answer's text reaches
// the transcript on the screen.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;


// The provider server on loopback, started in the background; it ends by itself after a minute.
class WorkerTestProvider {
public:
    explicit WorkerTestProvider(const std::string& script)
    {
        std::ofstream(m_dir / "script.json", std::ios::binary) << script;
        const std::string python = python3_path();
        EXPECT_FALSE(python.empty()) << "python3 is needed for the provider";
        const std::string line = "nohup '" + python + "' '" + PROVIDER_SERVER + "' serve chat '" +
                                 (m_dir / "script.json").string() + "' '" + (m_dir / "port").string() + "' '" +
                                 (m_dir / "log").string() + "' 60 >/dev/null 2>&1 &";
        const ProgramOutput started = run_program("/bin/sh", {{"-c", line}, {}, {}, {}, {}});
        EXPECT_EQ(started.exit_code, 0) << started.err;
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir / "port").empty(); }, 15s))
            << "the provider did not start";
        m_port = read_file(m_dir / "port");
    }
    std::string url() const { return "http://127.0.0.1:" + m_port + "/v1/chat/completions"; }
    std::string log() const { return read_file(m_dir / "log"); }

private:
    TempDir m_dir;
    std::string m_port;
};

// The program on the provider's model, drawn, with `prompt` typed and sent.
void start_and_send(TmuxQuarnel& q, const WorkerTestProvider& provider, const std::string& prompt)
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({prompt});
    ASSERT_TRUE(q.wait_screen(prompt)) << q.screen();
    q.send_keys({"Enter"});
}

TEST(WorkerProgram, APromptSentWithEnterIsAnsweredOnTheScreen)
{
    WorkerTestProvider provider(R"([{"text": "Hello from the scripted provider."}])");
    TmuxQuarnel q;
    start_and_send(q, provider, "say hello");
    ASSERT_TRUE(q.wait_screen("Hello from the scripted provider.", 20s)) << q.screen();
    // The request carried the typed prompt.
    EXPECT_NE(provider.log().find("say hello"), std::string::npos) << provider.log();
}

TEST(WorkerProgram, AToolCallThatNeedsPermissionWaitsForThePerson)
{
    WorkerTestProvider provider(
        R"([{"text": "Let me make it.", "tool": "bash", "args": {"command": "touch made-by-tool"}}, {"text": "Done."}])");
    TmuxQuarnel q;
    start_and_send(q, provider, "make the file");
    // The card asks; the unfinished answer line waits under it until the question is answered.
    ASSERT_TRUE(q.wait_screen("touch made-by-tool \u2014 ask mode", 20s)) << q.screen();
    // The question is the person's: no second request goes out and nothing ran meanwhile.
    const auto requests = [&] { return output_lines(provider.log()).size(); };
    EXPECT_EQ(requests(), 1u);
    EXPECT_FALSE(TmuxQuarnel::wait_for(
        [&] { return requests() > 1 || std::filesystem::exists(q.work_dir() / "made-by-tool"); }, 1500ms));
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "made-by-tool"));
}

// The project's prompt history file, wherever the data directory keeps the project's sessions.
std::optional<std::filesystem::path> prompts_file(const std::filesystem::path& data)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename() == "prompts")
            return it->path();
    return std::nullopt;
}

TEST(WorkerProgram, SentPromptsReachTheProjectsPromptHistory)
{
    WorkerTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}])");
    TmuxQuarnel q;
    start_and_send(q, provider, "first \"quoted\" prompt");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    q.send_keys({"second prompt"});
    ASSERT_TRUE(q.wait_screen("second prompt")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    std::optional<std::filesystem::path> file;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        file = prompts_file(q.dir() / "data");
        return file && output_lines(read_file(*file)).size() == 2;
    })) << (file ? read_file(*file) : "no prompts file") << run_program("/usr/bin/find", {{q.dir().string()}, {}, {}, {}, {}}).out;
    EXPECT_EQ(read_file(*file), "\"first \\\"quoted\\\" prompt\"\n\"second prompt\"\n");
}

TEST(WorkerProgram, TheModelsQuestionWaitsForThePerson)
{
    WorkerTestProvider provider(
        R"([{"text": "Let me ask.", "tool": "question", "args": {"questions": [{"header": "Pick", "question": )"
        R"("Which colour suits?", "options": [{"label": "teal"}, {"label": "amber"}]}]}}, {"text": "Amber it is."}])");
    TmuxQuarnel q;
    start_and_send(q, provider, "ask me");
    // The question reached the UI thread, and the turn waits for the person's answer.
    ASSERT_TRUE(q.wait_screen("awaiting your answer", 20s)) << q.screen();
    const auto requests = [&] { return output_lines(provider.log()).size(); };
    EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return requests() > 1; }, 1500ms));
    EXPECT_EQ(requests(), 1u);
}

} // namespace
} // namespace quarnel::test
