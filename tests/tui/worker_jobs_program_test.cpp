// The whole program in a real terminal (tmux) against the scripted provider: `/context` shows
// the session's own count of its context, a file attached in the UI goes to the model with the
// message, and the prompts of an earlier session of the project come back with the Up key.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void jobs_start(TmuxQuarnel& q, const std::string& url, const std::filesystem::path& cwd = {})
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = cwd;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", url}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

// The session counts what fills its context (its instructions and tools among them) and the
// sheet shows it with the fold line and the subcommands.
TEST(WorkerJobsProgram, ContextShowsTheSessionsOwnCount)
{
    TmuxQuarnel q;
    jobs_start(q, "http://127.0.0.1:9/v1/chat/completions");
    type_and_enter(q, "/context");
    ASSERT_TRUE(q.wait_screen("tokens by size")) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("the context: \xe2\x89\x88"), std::string::npos) << screen;
    EXPECT_NE(screen.find("tools ("), std::string::npos) << screen;
    EXPECT_NE(screen.find("instructions"), std::string::npos) << screen;
    EXPECT_NE(screen.find("folded"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("not available"), std::string::npos) << screen;
}

// `/context` opened while a turn runs follows the session: once the turn has ended the sheet
// shows the context with the turn's answer in it, with no second `/context`.
TEST(WorkerJobsProgram, ContextOpenedDuringATurnIsRefreshedWhenTheTurnEnds)
{
    TmuxTestProvider provider(R"([{"text": "the answer at last", "hold": "slow"}])");
    TmuxQuarnel q;
    jobs_start(q, provider.url());
    type_and_enter(q, "take your time");
    ASSERT_TRUE(q.wait_screen("working")) << q.screen();
    type_and_enter(q, "/context");
    ASSERT_TRUE(q.wait_screen("a turn is under way")) << q.screen();
    EXPECT_EQ(q.screen().find("answers ("), std::string::npos) << q.screen();
    provider.release("slow");
    ASSERT_TRUE(q.wait_screen("the answer at last", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("answers (1)", 20s)) << q.screen();
    EXPECT_EQ(q.screen().find("a turn is under way"), std::string::npos) << q.screen();
}

// A 1x1 PNG.
std::string tiny_png()
{
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D,
        0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The image parts of the user messages the provider received, as their media prefix, read by
// Python.
std::string image_parts(const std::string& log)
{
    const ProgramOutput read = run_python(
        "import json, sys\n"
        "rs = [json.loads(l) for l in sys.stdin if l.strip()]\n"
        "rs = [r for r in rs if r['method'] == 'POST' and isinstance(r['body'], dict) and 'messages' in r['body']]\n"
        "out = []\n"
        "for r in rs:\n"
        "  for m in r['body']['messages']:\n"
        "    if m['role'] == 'user' and isinstance(m['content'], list):\n"
        "      for p in m['content']:\n"
        "        if p.get('type') == 'image_url':\n"
        "          out.append(p['image_url']['url'][:22])\n"
        "sys.stdout.write('\\n'.join(out))\n",
        log);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(WorkerJobsProgram, AnAttachedImageReachesTheModelWithTheMessage)
{
    TmuxTestProvider provider(R"([{"text": "a single dot"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir());
    std::ofstream(q.work_dir() / "shot.png", std::ios::binary) << tiny_png();
    jobs_start(q, provider.url());
    type_and_enter(q, "/attach shot.png");
    type_and_enter(q, "what is in the picture?");
    ASSERT_TRUE(q.wait_screen("a single dot", 20s)) << q.screen();
    EXPECT_EQ(image_parts(provider.log()), "data:image/png;base64,") << provider.log().substr(0, 2000);
}

// The file of that name under `root`, found by walking it.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& root, const std::string& name)
{
    std::error_code failed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, failed))
        if (entry.path().filename() == name && entry.is_regular_file())
            return entry.path();
    return std::nullopt;
}

TEST(WorkerJobsProgram, AnEarlierSessionsPromptsComeBackWithTheUpKey)
{
    TmuxTestProvider provider(R"([{"text": "done once"}])");
    TempDir project;
    std::filesystem::path relative;
    std::string prompts;
    {
        TmuxQuarnel first;
        jobs_start(first, provider.url(), project.path());
        type_and_enter(first, "count the lines twice");
        ASSERT_TRUE(first.wait_screen("done once", 20s)) << first.screen();
        std::optional<std::filesystem::path> kept;
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return (kept = find_file(first.dir() / "data", "prompts")).has_value(); }))
            << "the prompt was not kept";
        relative = std::filesystem::relative(*kept, first.dir() / "data");
        prompts = read_file(*kept);
        first.send_keys({"C-d"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); })) << first.screen();
    }
    // The next session of the project, with the same data directory's prompt file.
    TmuxQuarnel second;
    std::filesystem::create_directories((second.dir() / "data" / relative).parent_path());
    std::ofstream(second.dir() / "data" / relative, std::ios::binary) << prompts;
    jobs_start(second, "http://127.0.0.1:9/v1/chat/completions", project.path());
    EXPECT_EQ(second.screen().find("count the lines twice"), std::string::npos) << second.screen();
    // The history comes from the session's thread soon after the start: Up until it is there.
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        second.send_keys({"Up"});
        return TmuxQuarnel::wait_for([&] { return second.screen().find("count the lines twice") != std::string::npos; },
                                     std::chrono::milliseconds(300));
    }))
        << second.screen();
}

} // namespace
} // namespace quarnel::test
