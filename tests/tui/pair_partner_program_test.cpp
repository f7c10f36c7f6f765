// `/pair TASK` without a partner, the whole program in tmux against the scripted provider: the
// models window opens to pick partner B; model A itself is refused there; Esc drops the waiting
// start and says so, in the UI's language.
#include <gtest/gtest.h>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

struct PartnerScreen {
    TmuxTestProvider provider{"[]"};
    TmuxQuarnel q;

    void start()
    {
        TmuxStart start;
        start.cols = 140;
        start.rows = 45;
        start.args = {"--model", "test-model@openai", "--yolo"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }
};

TEST(PairPartnerProgram, PairWithoutAPartnerOpensTheModelsWindowAndEscCancelsIt)
{
    PartnerScreen s;
    s.start();
    s.line("/pair tidy the parser");
    // The models window stands over the transcript, on the models list.
    ASSERT_TRUE(s.q.wait_screen("Enter use")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("not available yet"), std::string::npos) << s.q.screen();
    // The only model is the current one, A: Enter refuses it and the window stays for another.
    s.q.send_keys({"Enter"});
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("pair: partner selection cancelled")) << s.q.screen();
    const std::string screen = s.q.screen();
    EXPECT_NE(screen.find("pair: pick partner B model (Enter to start, Esc to cancel)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("pair: partner B must differ from current model A"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("pair started"), std::string::npos) << screen;
    // Closed again, the window says nothing more about the pair.
    s.line("/model");
    ASSERT_TRUE(s.q.wait_screen("Enter use")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_for([&] { return s.q.screen().find("Enter use") == std::string::npos; }, 10s)) << s.q.screen();
    const std::string after = s.q.screen();
    EXPECT_EQ(after.find("cancelled"), after.rfind("cancelled")) << after;
    EXPECT_EQ(s.provider.log().find("\"method\""), std::string::npos) << s.provider.log();
}

// With the Russian UI the pick and its cancellation are said in Russian.
TEST(PairPartnerProgram, ThePickAndItsCancellationSpeakTheUiLanguage)
{
    TmuxTestProvider provider{"[]"};
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 140;
    start.rows = 45;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/pair tidy the parser"});
    ASSERT_TRUE(q.wait_screen("/pair tidy the parser")) << q.screen();
    q.send_keys({"Enter"});
    // The models window opens over the transcript ("Сохранить", its save row).
    ASSERT_TRUE(q.wait_screen("\xd0\xa1\xd0\xbe\xd1\x85\xd1\x80\xd0\xb0\xd0\xbd\xd0\xb8\xd1\x82\xd1\x8c")) << q.screen();
    q.send_keys({"Escape"});
    // "pair: выбор партнёра отменён", under "pair: выберите модель партнёра B …"
    ASSERT_TRUE(q.wait_screen("pair: \xd0\xb2\xd1\x8b\xd0\xb1\xd0\xbe\xd1\x80 \xd0\xbf\xd0\xb0\xd1\x80\xd1\x82\xd0\xbd"
                              "\xd1\x91\xd1\x80\xd0\xb0 \xd0\xbe\xd1\x82\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x91\xd0\xbd"))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("pair: \xd0\xb2\xd1\x8b\xd0\xb1\xd0\xb5\xd1\x80\xd0\xb8\xd1\x82\xd0\xb5 "
                              "\xd0\xbc\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c"))
        << q.screen();
    EXPECT_EQ(q.screen().find("partner selection cancelled"), std::string::npos) << q.screen();
}

} // namespace
} // namespace quarnel::test
