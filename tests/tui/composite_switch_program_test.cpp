// The whole program in tmux against a scripted provider: a session on a composite of two pairs
// (started on it, or moved there with `/model`) quits and is continued with `-c`. The continued
// session still runs on the composite, on the pair it last ran on.
#include "tests/tui/tmux_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// Two accounts on the one provider, and the composite "work" of a pair on each.
void composite_write(const std::filesystem::path& config, const TmuxTestProvider& provider)
{
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    std::ofstream(config / "auth.json")
        << R"({"providers":{"custom/a":{"type":"api-key","key":"ka","base":")" + base
               + R"(","api":"openai"},"custom/b":{"type":"api-key","key":"kb","base":")" + base
               + R"(","api":"openai"}}})";
    std::ofstream(config / "pools.toml")
        << "[composite.work]\npolicy = \"sticky\"\n"
           "sources = [\"custom/a = model-one\", \"custom/b = model-two\"]\n";
}

TmuxStart composite_run(const TmuxQuarnel& first, std::vector<std::string> args)
{
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.cwd = first.work_dir();
    start.args = std::move(args);
    start.env = {{"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    return start;
}

// The model and key of every chat request the provider received, one line each.
std::string composite_requests(const TmuxTestProvider& provider)
{
    const ProgramOutput read = run_program(
        python3_path(), {{"-c", "import json,sys\nfor line in sys.stdin:\n    r = json.loads(line)\n"
                                "    if r.get('method') == 'POST':\n"
                                "        print(r['body'].get('model'), r['headers'].get('authorization'))\n"},
                         {}, {}, provider.log(), {}});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

TEST(CompositeSwitchProgram, ContinueGoesOnOnTheCompositeAtThePairSwitchedTo)
{
    TmuxTestProvider provider(
        R"([{"text": "answer from one"}, {"text": "answer from two"}, {"text": "two after the restart"},)"
        R"({"text": "one again"}])");
    TmuxQuarnel first;
    composite_write(first.config_dir(), provider);
    first.start(composite_run(first, {"--model", "work"}));
    ASSERT_TRUE(first.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("answer from one", 20s)) << first.screen();
    type_and_enter(first, "/switch custom/b");
    ASSERT_TRUE(first.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b", 20s)) << first.screen();
    type_and_enter(first, "and now");
    ASSERT_TRUE(first.wait_screen("answer from two", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(composite_run(first, {"-c"}));
    ASSERT_TRUE(second.wait_screen("answer from two", 20s)) << "the conversation goes on: " << second.screen();
    EXPECT_TRUE(second.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b"))
        << "the status row names the composite and the pair: " << second.screen();
    type_and_enter(second, "after the restart");
    ASSERT_TRUE(second.wait_screen("two after the restart", 20s)) << second.screen();
    // The continued session switches among the composite's pairs as the first did.
    type_and_enter(second, "/switch custom/a");
    ASSERT_TRUE(second.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a", 20s)) << second.screen();
    type_and_enter(second, "back to one");
    ASSERT_TRUE(second.wait_screen("one again", 20s)) << second.screen();
    EXPECT_EQ(composite_requests(provider),
              "model-one Bearer ka\nmodel-two Bearer kb\nmodel-two Bearer kb\nmodel-one Bearer ka\n");
    quit_with_ctrl_d_cleanly(second);
}

// A bare `/switch` moves the session off the pair it runs on to the composite's next pair, and
// the next turn goes there; the pair in use is not one that `/switch` offers.
TEST(CompositeSwitchProgram, ABareSwitchMovesToTheNextPairNotTheOneInUse)
{
    TmuxTestProvider provider(R"([{"text": "answer from two"}])");
    TmuxQuarnel q;
    composite_write(q.config_dir(), provider);
    q.start(composite_run(q, {"--model", "work"}));
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a")) << q.screen();
    type_and_enter(q, "/switch");
    ASSERT_TRUE(q.wait_screen("switched \xE2\x9D\x96 work \xE2\x86\x92 model-two@custom/b", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b", 20s)) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("answer from two", 20s)) << q.screen();
    type_and_enter(q, "/switch custom/b");
    ASSERT_TRUE(q.wait_screen("no pair matching `custom/b` in \xE2\x9D\x96 work (available: model-one@custom/a)", 20s))
        << q.screen();
    EXPECT_EQ(composite_requests(provider), "model-two Bearer kb\n");
    quit_with_ctrl_d_cleanly(q);
}

// The composite the session runs on, renamed in the accounts window: the session goes on on it
// under its new name (the status row says so, and the reload after the save does not take it
// for a composite that is gone); the next turn runs on its pair as before.
TEST(CompositeSwitchProgram, ARenameInTheWindowKeepsTheSessionOnTheComposite)
{
    TmuxTestProvider provider(R"([{"text": "answer from one"}, {"text": "still on one"}])");
    TmuxQuarnel q;
    composite_write(q.config_dir(), provider);
    q.start(composite_run(q, {"--model", "work"}));
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a")) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("answer from one", 20s)) << q.screen();

    // F3 opens on Roles: one section up is Composites, whose first row is the composite.
    q.send_keys({"F3"});
    q.send_keys({"Left", "Up", "Right"});
    ASSERT_TRUE(q.wait_screen("F2 rename")) << q.screen();
    q.send_keys({"F2"});
    ASSERT_TRUE(q.wait_screen("work\xE2\x96\x8F")) << q.screen();
    q.send_keys({"C-u"});
    q.send_keys({"-l", "team"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 team  \xE2\x96\xB8 sticky")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("F2 rename"); }, 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("pools.toml written", 10s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 team \xC2\xB7 model-one@custom/a", 10s)) << q.screen();
    EXPECT_NE(read_file(q.config_dir() / "pools.toml").find("[composite.team]"), std::string::npos)
        << read_file(q.config_dir() / "pools.toml");

    type_and_enter(q, "and again");
    ASSERT_TRUE(q.wait_screen("still on one", 20s)) << q.screen();
    EXPECT_FALSE(q.screen().contains("no such composite")) << q.screen();
    EXPECT_TRUE(q.screen().contains("\xE2\x9D\x96 team \xC2\xB7 model-one@custom/a")) << q.screen();
    EXPECT_EQ(composite_requests(provider), "model-one Bearer ka\nmodel-one Bearer ka\n");
    quit_with_ctrl_d_cleanly(q);
}

// `/model LABEL` typed first thing moves the session to the composite's first pair.
TEST(CompositeSwitchProgram, ContinueGoesOnOnTheCompositePickedWithModel)
{
    TmuxTestProvider provider(R"([{"text": "answer from one"}, {"text": "one after the restart"}])");
    TmuxQuarnel first;
    composite_write(first.config_dir(), provider);
    first.start(composite_run(first, {"--model", "model-two@custom/b"}));
    ASSERT_TRUE(first.wait_screen("model-two@custom/b")) << first.screen();
    type_and_enter(first, "/model work");
    ASSERT_TRUE(first.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a", 20s)) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("answer from one", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(composite_run(first, {"-c"}));
    ASSERT_TRUE(second.wait_screen("answer from one", 20s)) << "the conversation goes on: " << second.screen();
    EXPECT_TRUE(second.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a")) << second.screen();
    type_and_enter(second, "after the restart");
    ASSERT_TRUE(second.wait_screen("one after the restart", 20s)) << second.screen();
    EXPECT_EQ(composite_requests(provider), "model-one Bearer ka\nmodel-one Bearer ka\n");
    quit_with_ctrl_d_cleanly(second);
}

// A session on a plain model, continued with a bare `-c`, goes on on that model (`/switch`
// there only says the session is on no composite).
TEST(CompositeSwitchProgram, ABareContinueGoesOnOnAPlainSessionsModel)
{
    TmuxTestProvider provider(R"([{"text": "answer from two"}, {"text": "two after the restart"}])");
    TmuxQuarnel first;
    composite_write(first.config_dir(), provider);
    first.start(composite_run(first, {"--model", "model-two@custom/b"}));
    ASSERT_TRUE(first.wait_screen("model-two@custom/b")) << first.screen();
    type_and_enter(first, "/switch");
    ASSERT_TRUE(first.wait_screen("not running on a composite")) << first.screen();
    type_and_enter(first, "hello there");
    ASSERT_TRUE(first.wait_screen("answer from two", 20s)) << first.screen();
    quit_with_ctrl_d_cleanly(first);

    TmuxQuarnel second;
    second.start(composite_run(first, {"-c"}));
    ASSERT_TRUE(second.wait_screen("answer from two", 20s)) << "the conversation goes on: " << second.screen();
    EXPECT_TRUE(second.wait_screen("model-two@custom/b")) << second.screen();
    type_and_enter(second, "after the restart");
    ASSERT_TRUE(second.wait_screen("two after the restart", 20s)) << second.screen();
    EXPECT_EQ(second.screen().find("\xE2\x9D\x96"), std::string::npos) << second.screen();
    EXPECT_EQ(composite_requests(provider), "model-two Bearer kb\nmodel-two Bearer kb\n");
    quit_with_ctrl_d_cleanly(second);
}

// A hand-written pools.toml with two composites of one name: the one removed in the window is
// the one the person stood on, and the other stays in the file as it was.
TEST(CompositeSwitchProgram, RemovingTheSecondOfTwoCompositesOfANameKeepsTheFirst)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    composite_write(q.config_dir(), provider);
    std::ofstream(q.config_dir() / "pools.toml", std::ios::trunc)
        << "[composite.work]\npolicy = \"sticky\"\nsources = [\"custom/a = model-one\"]\n\n"
           "[composite.work]\npolicy = \"least-used\"\nsources = [\"custom/b = model-two\"]\n";
    q.start(composite_run(q, {"--model", "model-one@custom/a"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles: one section up is Composites; Tab goes to its second column.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left", "Up", "Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 work  \xE2\x96\xB8 sticky")) << q.screen();
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 work  \xE2\x87\x85 least-used")) << q.screen();
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("delete the composite \xC2\xABwork\xC2\xBB?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(q.wait_screen("pools.toml written", 10s)) << q.screen();
    const std::string pools = read_file(q.config_dir() / "pools.toml");
    EXPECT_NE(pools.find("policy = \"sticky\""), std::string::npos) << pools;
    EXPECT_EQ(pools.find("least-used"), std::string::npos) << pools;
    EXPECT_NE(pools.find("custom/a = model-one"), std::string::npos) << pools;
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("\xE2\x95\xAD Composites"); }))
        << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

// With the composite's card in focus, Ctrl+X still asks to delete the composite, as on its row,
// and the answer yes takes it out of pools.toml.
TEST(CompositeSwitchProgram, CtrlXFromTheCompositesCardAsksToDeleteIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    composite_write(q.config_dir(), provider);
    q.start(composite_run(q, {"--model", "model-one@custom/a"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left", "Up", "Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 work  \xE2\x96\xB8 sticky")) << q.screen();
    // Into the card: its cursor stands on its first line.
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    q.send_keys({"C-x"});
    ASSERT_TRUE(q.wait_screen("delete the composite \xC2\xABwork\xC2\xBB?")) << q.screen();
    q.send_keys({"y"});
    ASSERT_TRUE(q.wait_screen("pools.toml written", 10s)) << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "pools.toml").find("[composite"), std::string::npos)
        << read_file(q.config_dir() / "pools.toml");
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("\xE2\x95\xAD Composites"); }))
        << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

// A pools.toml that is not UTF-8 shows no composites; a composite made in the window then is
// not saved over the file, which keeps the composites the window could not read.
TEST(CompositeSwitchProgram, APoolsFileThatIsNotUtf8IsNotWrittenOver)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    composite_write(q.config_dir(), provider);
    const std::string written = "# caf\xe9\n[composite.work]\nsources = [\"custom/a = model-one\"]\n";
    std::ofstream(q.config_dir() / "pools.toml", std::ios::binary | std::ios::trunc) << written;
    q.start(composite_run(q, {"--model", "model-one@custom/a"}));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left", "Up", "Right"});
    ASSERT_TRUE(q.wait_screen("No composites yet")) << q.screen();
    q.send_keys({"n"});
    q.send_keys({"-l", "x"});
    ASSERT_TRUE(q.wait_screen("x\xE2\x96\x8F")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("pools.toml was not written: pools.toml is not UTF-8", 10s)) << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "pools.toml"), written);
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !q.screen().contains("\xE2\x95\xAD Composites"); }))
        << q.screen();
    quit_with_ctrl_d_cleanly(q);
}

} // namespace
} // namespace quarnel::test

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// A session moved onto the composite's reserve pair goes back to the ordinary pair before its
// next turn, and the transcript says where it went.
TEST(CompositeSwitchProgram, ATurnLeavesTheReservePairAndSaysSo)
{
    TmuxTestProvider provider(R"([{"text": "answer from one"}])");
    TmuxQuarnel q;
    composite_write(q.config_dir(), provider);
    std::ofstream(q.config_dir() / "pools.toml", std::ios::app) << "reserve = [\"custom/b\"]\n";
    q.start(composite_run(q, {"--model", "work"}));
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-one@custom/a")) << q.screen();
    type_and_enter(q, "/switch custom/b");
    ASSERT_TRUE(q.wait_screen("\xE2\x9D\x96 work \xC2\xB7 model-two@custom/b", 20s)) << q.screen();
    type_and_enter(q, "hello there");
    ASSERT_TRUE(q.wait_screen("answer from one", 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("limits: back from the reserve custom/b \xE2\x86\x92 model-one@custom/a \xC2\xB7 cache "
                              "starts cold"))
        << q.screen();
    EXPECT_EQ(composite_requests(provider), "model-one Bearer ka\n");
    quit_with_ctrl_d_cleanly(q);
}

} // namespace
} // namespace quarnel::test
