// The whole program in a real terminal (tmux): the settings window's cards as a person meets them
// after F3: the account the environment's key pays with, a composite's card that puts the session
// on the composite, and the composites' and the checker domains' lines in Russian.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_cards_program {

constexpr std::string_view TEAM_POOLS = "[composite.team]\nsources = [\"openai = test-model\"]\n";

void cards_start(TmuxQuarnel& q, const TmuxTestProvider& provider, std::string_view language, bool open = true,
                 std::string_view pools = TEAM_POOLS)
{
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "pools.toml") << pools;
    TmuxStart start;
    start.cols = 120;
    start.rows = 36;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_LANG", std::string(language)}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    if (!open)
        return;
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
}

// `--model M@openai` with only OPENAI_API_KEY set: the bare account is the environment's key, so
// F3 → Accounts marks openai/env in use and its card says it pays. Then F3 → Composites: the
// composite's card opens on "Use now", its settings between angle quotes and its keys at the right
// end; Enter on "Use now" puts the session on the composite.
TEST(SettingsCardsProgram, TheEnvironmentsKeyPaysAndUseNowPutsTheSessionOnTheComposite)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    cards_start(q, provider, "en");
    // F3 opens on Roles: two sections up is Accounts.
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x94\x82 \xE2\x97\x8F env       env")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("pays    for this session")) << q.screen();

    q.send_keys({"Left"});
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 team")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Switch  \xE2\x80\xB9 inherit \xE2\x80\xBA")) << q.screen();
    EXPECT_TRUE(q.wait_screen("[ Delete the composite ]     ^X")) << q.screen();
    EXPECT_FALSE(q.wait_screen("\xE2\x9D\x96 team \xC2\xB7 test-model", std::chrono::milliseconds(300))) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 team \xC2\xB7 test-model")) << "the status line: " << q.screen();

    // The member's card: in the composite as the first of one, its model and its effort.
    q.send_keys({"Escape"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [\xE2\x88\x9A] In the composite \xC2\xB7 1 of 1")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Model   \xE2\x80\xB9 test-model \xE2\x80\xBA")) << q.screen();
    EXPECT_TRUE(q.wait_screen("[ ] Reserve: taken last")) << q.screen();
}

// With no limits switch set, pools.toml is read when the window opens: /model lists the composite
// above the models, its name filling 14 columns before its policy and sources, and Enter on it
// puts the session on it.
TEST(SettingsCardsProgram, TheModelsListNamesTheCompositeAndEnterRunsOnIt)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    cards_start(q, provider, "en", false);
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 team          \xE2\x86\xBB round-robin \xC2\xB7 openai"))
        << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 team \xC2\xB7 test-model")) << "the status line: " << q.screen();
}

// Right on the composite's row in Models opens the composite's own card, whose keys work as in
// Composites: Right on Switch steps it, and Use now puts the session on the composite.
TEST(SettingsCardsProgram, TheCompositesRowInModelsOpensTheCompositesCard)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    cards_start(q, provider, "en", false);
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 team")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Switch  \xE2\x80\xB9 inherit \xE2\x80\xBA")) << q.screen();
    EXPECT_TRUE(q.wait_screen("[ Delete the composite ]     ^X")) << q.screen();
    for (int step = 0; step < 3; ++step)
        q.send_keys({"Down"});
    q.send_keys({"Right"});
    EXPECT_TRUE(q.wait_screen("Switch  \xE2\x80\xB9 auto \xE2\x80\xBA")) << q.screen();
    for (int step = 0; step < 3; ++step)
        q.send_keys({"Up"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xE2\x9D\x96 team \xC2\xB7 test-model")) << "the status line: " << q.screen();
}

// Ctrl+K on the composite's row in Models makes it the advisor: pools.toml's role map names it at
// once, as tomllib reads it; Ctrl+R is refused, a composite has no place in the ring.
TEST(SettingsCardsProgram, CtrlKOnTheCompositesRowWritesItsAdvisorRoleIntoPoolsToml)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    cards_start(q, provider, "en", false);
    q.send_keys({"-l", "/model"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 team")) << q.screen();
    q.send_keys({"C-r"});
    EXPECT_TRUE(q.wait_screen("a composite cannot take this role: only default, advisor"))
        << q.screen();
    q.send_keys({"C-k"});
    const std::filesystem::path file = q.config_dir() / "pools.toml";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("advisor") != std::string::npos; },
                                      std::chrono::seconds(10)))
        << read_file(file) << "\n" << q.screen();
    const ProgramOutput read = run_python(
        "import sys, tomllib\nd = tomllib.loads(sys.stdin.read())\nprint(d['roles'], list(d['composite']))\n",
        read_file(file));
    EXPECT_EQ(read.out, "{'advisor': 'team'} ['team']\n") << read.err << read_file(file);
}

// A model that holds a quote survives the saves of pools.toml: Ctrl+K on its composite's row in
// Models, and a policy stepped on the composite's card. The file keeps the quote, escaped, as
// tomllib reads it too.
TEST(SettingsCardsProgram, AQuoteInASourceSurvivesTheRoleKeyAndTheCompositesCard)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    const std::string pools = "[composite.w]\nsources = [a = m\"x]\n";
    const std::string read_sources = "import sys, tomllib\nprint(tomllib.loads(sys.stdin.read())['composite']['w'])\n";
    {
        TmuxQuarnel q;
        cards_start(q, provider, "en", false, pools);
        q.send_keys({"-l", "/model"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 w")) << q.screen();
        q.send_keys({"C-k"});
        const std::filesystem::path file = q.config_dir() / "pools.toml";
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(file).find("advisor") != std::string::npos; },
                                          std::chrono::seconds(10)))
            << read_file(file) << "\n" << q.screen();
        EXPECT_EQ(read_file(file), "[composite.w]\npolicy = \"round-robin\"\nsources = [\"a = m\\\"x\"]\n\n"
                                   "[roles]\nadvisor = \"w\"\n");
        const ProgramOutput read = run_python(read_sources, read_file(file));
        EXPECT_EQ(read.out, "{'policy': 'round-robin', 'sources': ['a = m\"x']}\n") << read.err << read_file(file);
        EXPECT_TRUE(q.wait_screen("pools.toml written")) << q.screen();
    }
    {
        TmuxQuarnel q;
        cards_start(q, provider, "en", true, pools);
        q.send_keys({"Left"});
        q.send_keys({"Up"});
        q.send_keys({"Right"});
        ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 w")) << q.screen();
        q.send_keys({"Right"});
        ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [ Use now ]")) << q.screen();
        q.send_keys({"Down"});
        ASSERT_TRUE(q.wait_screen("Policy  \xE2\x80\xB9 \xE2\x86\xBB round-robin \xE2\x80\xBA")) << q.screen();
        q.send_keys({"Right"});
        const std::filesystem::path file = q.config_dir() / "pools.toml";
        const std::string stepped = "{'policy': 'least-used', 'sources': ['a = m\"x']}\n";
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return run_python(read_sources, read_file(file)).out == stepped; }))
            << read_file(file) << "\n" << q.screen();
    }
}

// A source whose provider has three accounts lists them under it; an account's card has its place
// in the source's order, then what the account itself offers and when its usage was asked.
TEST(SettingsCardsProgram, ASourcesAccountHasItsPlaceItsBalanceItsSourceAndWhenItWasAsked)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"openai/a":{"type":"api-key","key":"ka"},"openai/b":{"type":"api-key","key":"kb"}}})";
    cards_start(q, provider, "en");
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("[1] openai/env")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA [\xE2\x88\x9A] In the composite \xC2\xB7 1 of 3")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Check the balance")) << q.screen();
    EXPECT_TRUE(q.wait_screen("source  OPENAI_API_KEY")) << q.screen();
    EXPECT_TRUE(q.wait_screen("asked   never")) << q.screen();
}

// The session's reading of the environment's key (a rate limit the answer's headers named, kept
// under the bare provider name the session runs on) is the gauge of the openai/env row.
TEST(SettingsCardsProgram, TheSessionsRateLimitShowsOnTheEnvironmentsKey)
{
    TmuxTestProvider provider(R"([{"text":"Answered with limits.","headers":{"x-ratelimit-remaining-tokens":"250",)"
                              R"("x-ratelimit-limit-tokens":"1000","x-ratelimit-reset-tokens":"6m0s"}}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "hello"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Answered with limits.", std::chrono::seconds(30))) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xE2\x97\x8F env       env  \xE2\x94\x81\xE2\x94\x81\xE2\x94\x81\xE2\x94\x81"
                              "\xE2\x94\x81\xE2\x94\x81\xE2\x94\x80\xE2\x94\x80 75%"))
        << q.screen();
}

// In Russian the composite's card and the checker's domains, on their rows and in their card, read
// in Russian.
TEST(SettingsCardsProgram, TheCompositesCardAndTheCheckerDomainsSpeakRussian)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    cards_start(q, provider, "ru");
    // Roles, one section up is Composites.
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA \xE2\x9D\x96 team")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x94\x80 \xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBF\xD0\xBE\xD0\xB7\xD0\xB8\xD1\x82 \xE2\x94\x80"))
        << "the heading \"композит\": " << q.screen();
    EXPECT_TRUE(q.wait_screen("[ \xD0\x98\xD1\x81\xD0\xBF\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xB7\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD1\x8C "
                              "\xD1\x81\xD0\xB5\xD0\xB9\xD1\x87\xD0\xB0\xD1\x81 ]"))
        << "\"Использовать сейчас\": " << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\xB9 \xD0\xBA\xD0\xB0\xD0\xBA \xD0\xB2"))
        << "\"как в настройках\" for a switch not set: " << q.screen();
    EXPECT_EQ(q.screen().find("inherit"), std::string::npos) << q.screen();

    // Out of the card and the section, two down to Permissions.
    q.send_keys({"Left"});
    q.send_keys({"Left"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xD1\x88\xD0\xBB\xD1\x91\xD1\x82 \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB8"))
        << "\"шлёт ключи\" beside exfiltration: " << q.screen();
    EXPECT_EQ(q.screen().find("sends keys"), std::string::npos) << q.screen();
    // Down past the modes, the checker and the three domains always checked, to destruction: its card.
    for (int i = 0; i < 7; ++i)
        q.send_keys({"Down"});
    EXPECT_TRUE(q.wait_screen("\xD0\xA3\xD0\xBD\xD0\xB8\xD1\x87\xD1\x82\xD0\xBE\xD0\xB6\xD0\xB0\xD0\xB5\xD1\x82 "
                              "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD1\x83"))
        << "\"Уничтожает работу\": " << q.screen();
}

} // namespace settings_cards_program
} // namespace quarnel::test
