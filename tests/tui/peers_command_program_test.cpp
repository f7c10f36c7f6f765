// `/peers` and `/send` in the terminal UI, the whole program in tmux: two sessions sharing one
// state directory see each other in the view; a letter sent with `/send` reaches the other one,
// shows there as unverified, starts no turn under `peer_turns = 0`, and goes to the model with the
// person's next message;
// `/peers name` renames the session unless the name is taken or malformed; the `/send` picker
// offers the present sessions, the one written to first.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

size_t letters_requests(const TmuxTestProvider& provider)
{
    const std::string log = provider.log();
    size_t count = 0;
    for (size_t at = log.find("\"method\""); at != std::string::npos; at = log.find("\"method\"", at + 1))
        ++count;
    return count;
}

TEST(PeersCommandProgram, TheViewNamesBothAndASentLetterWaitsForThePersonsMessage)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": ".quarnel/deep/why-is-the-cache-cold.md",
        "content": "# Cache\n"}}, {"text": "researched the cache"}, {"text": "read the letter"}])");
    TempDir shared;
    const auto start = [&](TmuxQuarnel& q, const std::string& folder) {
        std::filesystem::create_directories(shared / folder);
        TmuxStart s;
        s.cols = 140;
        s.rows = 40;
        s.cwd = shared / folder;
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    };
    TmuxQuarnel alpha;
    start(alpha, "alpha");
    // Beta's letters wait for its person: `peer_turns = 0`.
    TmuxQuarnel beta;
    std::ofstream(beta.config_dir() / "settings.toml") << "peer_turns = 0\n";
    start(beta, "beta");

    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        type_and_enter(alpha, "/peers");
        return alpha.wait_screen("peers \xc2\xb7 this session is \xc2\xab" "alpha\xc2\xbb", 2s) &&
               alpha.wait_screen("beta  idle", 2s);
    }, 20s)) << alpha.screen();
    EXPECT_NE(alpha.screen().find("a letter wakes this session at rest, no ceiling in a row (peer_turns)"),
              std::string::npos)
        << alpha.screen();

    type_and_enter(alpha, "/send beta please rebase onto main");
    ASSERT_TRUE(beta.wait_screen("\xe2\x97\x86 peer alpha \xc2\xb7 please rebase onto main \xe2\x80\x94 waits: "
                                 "peer_turns = 0 \xc2\xb7 your next message carries it",
                                 20s))
        << beta.screen() << alpha.screen();
    EXPECT_TRUE(alpha.wait_screen("\xe2\x8a\xa0 \xe2\x86\x92 sent m-", 5s)) << alpha.screen();
    EXPECT_TRUE(alpha.wait_screen(" to beta \xe2\x80\x94 idle, it reads it now", 5s)) << alpha.screen();
    // `/auto` counts the letter among those waiting for the next request, and none once it went.
    type_and_enter(beta, "/auto");
    EXPECT_TRUE(beta.wait_screen("letters waiting: 1 \xc2\xb7", 5s)) << beta.screen();
    type_and_enter(beta, "/peers");
    EXPECT_TRUE(beta.wait_screen("a letter never starts a turn by itself (peer_turns = 0)", 5s)) << beta.screen();
    // A research brief holds the letter back: it still waits after the `/deep` turn.
    type_and_enter(beta, "/deep --quick why is the cache cold");
    ASSERT_TRUE(beta.wait_screen("? write .quarnel/deep/why-is-the-cache-cold.md", 30s)) << beta.screen();
    beta.send_keys({"-l", "y"});
    ASSERT_TRUE(beta.wait_screen("researched the cache", 30s)) << beta.screen();
    EXPECT_EQ(provider.log().find("please rebase onto main"), std::string::npos) << provider.log();
    type_and_enter(beta, "what came in?");
    ASSERT_TRUE(beta.wait_screen("read the letter", 30s)) << beta.screen();
    type_and_enter(beta, "/auto");
    EXPECT_TRUE(beta.wait_screen("letters waiting: 0 \xc2\xb7", 5s)) << beta.screen();
    EXPECT_NE(provider.log().find("please rebase onto main"), std::string::npos) << provider.log();
    // The requests are the person's two turns (the research turn's two steps, its file written):
    // the letter started no turn by itself.
    EXPECT_EQ(letters_requests(provider), 3u) << provider.log();

    // Renames: another live session's name and a malformed one are refused, a free one is taken.
    type_and_enter(alpha, "/peers name beta");
    EXPECT_TRUE(alpha.wait_screen("another running session is called \xc2\xab" "beta\xc2\xbb", 5s)) << alpha.screen();
    type_and_enter(alpha, "/peers name Big");
    EXPECT_TRUE(alpha.wait_screen("\xc2\xab" "Big\xc2\xbb is not a name: 1 to 32 of a-z, 0-9, dot, dash, underscore", 5s))
        << alpha.screen();
    type_and_enter(alpha, "/peers name al~pha");
    EXPECT_TRUE(alpha.wait_screen("this session is \xc2\xab" "al~pha\xc2\xbb to its peers", 5s)) << alpha.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        type_and_enter(beta, "/peers");
        return beta.wait_screen("al~pha  idle", 2s);
    }, 10s)) << beta.screen();
    type_and_enter(alpha, "/send");
    ASSERT_TRUE(alpha.wait_screen("`/send NAME TEXT` \xe2\x80\x94 `/peers` names who runs")) << alpha.screen();
    type_and_enter(alpha, "/peers what");
    ASSERT_TRUE(alpha.wait_screen("`/peers let|rm`")) << alpha.screen();
}

// `/send` and a blank offer the present sessions in the command menu; Tab puts the chosen name in.
TEST(PeersCommandProgram, SendOffersThePresentSessionsAndTabTakesOne)
{
    TmuxTestProvider provider("[]");
    TempDir shared;
    const auto start = [&](TmuxQuarnel& q, const std::string& folder) {
        std::filesystem::create_directories(shared / folder);
        TmuxStart s;
        s.cols = 140;
        s.rows = 40;
        s.cwd = shared / folder;
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    };
    TmuxQuarnel alpha;
    start(alpha, "alpha");
    TmuxQuarnel beta;
    start(beta, "beta");

    // The picker reads the peers as the name is typed; beta registers within a few seconds.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        alpha.send_keys({"C-u"});
        alpha.send_keys({"-l", "/send b"});
        return alpha.wait_screen("beta", 2s) && alpha.wait_screen("idle", 1s);
    }, 20s)) << alpha.screen();
    alpha.send_keys({"Tab"});
    ASSERT_TRUE(alpha.wait_screen("/send beta ")) << alpha.screen();
    alpha.send_keys({"-l", "picked from the menu"});
    ASSERT_TRUE(alpha.wait_screen("/send beta picked from the menu")) << alpha.screen();
    alpha.send_keys({"Enter"});
    ASSERT_TRUE(beta.wait_screen("letter from alpha (unverified): the model reads it with the next request", 20s))
        << beta.screen() << alpha.screen();
    // Idle, beta takes it up in a turn of its own.
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().find("picked from the menu") != std::string::npos; }, 20s))
        << provider.log();
}

// The picker puts the peer this session wrote to above the others, which otherwise come by name.
TEST(PeersCommandProgram, ThePickerPutsThePeerWrittenToFirst)
{
    TmuxTestProvider provider("[]");
    TempDir shared;
    const auto start = [&](TmuxQuarnel& q, const std::string& folder) {
        std::filesystem::create_directories(shared / folder);
        TmuxStart s;
        s.cols = 140;
        s.rows = 40;
        s.cwd = shared / folder;
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    };
    TmuxQuarnel alpha;
    start(alpha, "alpha");
    TmuxQuarnel beta;
    start(beta, "beta");
    TmuxQuarnel gamma;
    start(gamma, "gamma");
    // The menu row under the input line that names the peer; none when the menu shows none.
    const auto row_of = [](TmuxQuarnel& q, const std::string& name) -> std::optional<size_t> {
        const std::vector<std::string> lines = q.screen_lines();
        size_t input = lines.size();
        for (size_t row = 0; row < lines.size(); ++row)
            if (lines[row].find("\xe2\x80\xba /send") != std::string::npos)
                input = row;
        for (size_t row = input + 1; row < lines.size(); ++row)
            if (lines[row].find(name) != std::string::npos && lines[row].find("idle") != std::string::npos)
                return row;
        return std::nullopt;
    };
    const auto both_offered = [&] {
        alpha.send_keys({"C-u"});
        alpha.send_keys({"-l", "/send "});
        return TmuxQuarnel::wait_for([&] { return row_of(alpha, "beta") && row_of(alpha, "gamma"); }, 2s);
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for(both_offered, 20s)) << alpha.screen();
    ASSERT_LT(row_of(alpha, "beta").value_or(99), row_of(alpha, "gamma").value_or(0)) << alpha.screen();

    alpha.send_keys({"C-u"});
    type_and_enter(alpha, "/send gamma one letter");
    ASSERT_TRUE(gamma.wait_screen("letter from alpha (unverified)", 20s)) << gamma.screen() << alpha.screen();
    // The picker reads the peers again at most once a second.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        if (!both_offered())
            return false;
        return row_of(alpha, "gamma").value_or(99) < row_of(alpha, "beta").value_or(0);
    }, 10s)) << alpha.screen();
}

} // namespace
} // namespace quarnel::test
