// The set-up wizard and the completion menu in the whole program, in a real terminal (tmux):
// "/setu" completed by Tab and sent by Enter opens the wizard, its pages are walked with the
// arrows, Enter and Esc, a found key's check asks the service for its models (refused: the
// guide says so; answered: its models are the next page), and leaving early says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

TEST(SetupProgram, TheWizardOpensFromTheMenuAndIsWalkedWithItsKeys)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();

    q.send_keys({"/setu"});
    ASSERT_TRUE(q.wait_screen("the first steps")) << q.screen();
    q.send_keys({"Tab"});
    ASSERT_TRUE(q.wait_screen("/setup")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Found: openai")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x86\x91\xe2\x86\x93 row \xc2\xb7 Enter choose \xc2\xb7 Esc close")) << q.screen();

    // Nothing yet → the two ways → the key way's services, and back.
    q.send_keys({"Down", "Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Two ways in")) << q.screen();
    q.send_keys({"Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Whose key?")) << q.screen();
    EXPECT_TRUE(q.wait_screen("DeepSeek")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("Two ways in")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();

    // The found key's check asks the service for its models; nothing answers at that address,
    // and the guide says the sign-in did not go through, offering to try again.
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("The sign-in did not go through.", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("Enter try again \xc2\xb7 Esc back")) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();

    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

// A sign-in found in auth.json, checked against the stand-in: the service lists its models, with
// that account's key, and they are the guide's next page.
TEST(SetupProgram, AFoundSignInsCheckListsItsModelsOnTheNextPage)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-found","base":")" + base + R"("}}})";
    TmuxStart start;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Found: deepseek/work")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("The model to start with", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("stand-in-coder")) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("\"path\": \"/v1/models\""), std::string::npos) << log;
    EXPECT_NE(log.find("Bearer sk-found"), std::string::npos) << log;
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// A found sign-in whose service lists many models: the guide's model page offers five of them,
// in the order the account lists them, and "another…" for the rest.
TEST(SetupProgram, AFoundSignInsModelPageOffersItsFirstFiveModels)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    std::string list;
    for (int i = 1; i <= 7; ++i)
        list += std::string(list.empty() ? "" : ",") + R"({"id":"stand-in-)" + std::to_string(i) + R"(","object":"model"})";
    provider.serve_models(R"({"object":"list","data":[)" + list + "]}");
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-found","base":")" + base + R"("}}})";
    TmuxStart start;
    start.rows = 40;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("Found: deepseek/work")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("The model to start with", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("another\xE2\x80\xA6")) << q.screen();
    const std::string screen = q.screen();
    size_t offered = 0;
    for (size_t at = screen.find("stand-in-"); at != std::string::npos; at = screen.find("stand-in-", at + 1))
        ++offered;
    EXPECT_EQ(offered, 5u) << screen;
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// A service of the guide's key list opens the settings window just for the account form, at that
// provider's fields; Esc leaves the form and the window, back on the guide's page.
TEST(SetupProgram, AServiceOpensTheAccountFormAndEscReturnsToTheGuide)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    // Below the found key: "A subscription", then "An API key".
    q.send_keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Whose key?")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ save the key ]")) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("[ save the key ]") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("Whose key?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// "All providers…" names no source: the window opens for the form at its provider list, after the
// accounts refresh that follows the guide's request; Esc leaves the list, the form and the window,
// back on the guide.
TEST(SetupProgram, AllProvidersOpensTheFormAtItsListOnTheSourcesFoundThen)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    // Below the found key: the four ways, then "All providers…".
    q.send_keys({"Down", "Down", "Down", "Down", "Down"});
    ASSERT_TRUE(q.wait_screen("The full list: every provider quarnel knows.")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("A new account")) << q.screen();
    EXPECT_TRUE(q.wait_screen("type to search")) << q.screen();
    EXPECT_EQ(q.screen().find("[ save the key ]"), std::string::npos) << q.screen();
    EXPECT_EQ(q.screen().find("not available yet"), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("type to search") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// The whole way of a key: the guide's DeepSeek opens the form, the key and the stand-in's address
// are typed and saved; the window closes, and the guide checks the new account, whose models are
// its next page.
TEST(SetupProgram, AKeySavedFromTheGuidesFormIsCheckedAndItsModelsOffered)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Whose key?")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ save the key ]")) << q.screen();
    // alias → sign-in → key, then the base url.
    q.send_keys({"Down", "Down"});
    q.send_keys({"-l", "sk-guide-3"});
    q.send_keys({"Down"});
    q.send_keys({"-l", base});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("The model to start with", 30s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("stand-in-coder")) << q.screen();
    EXPECT_EQ(q.screen().find("[ save the key ]"), std::string::npos) << q.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("\"path\": \"/v1/models\""), std::string::npos) << log;
    EXPECT_NE(log.find("Bearer sk-guide-3"), std::string::npos) << log;
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// `quarnel setup` opens the guide at once; Esc leaves it unfinished and writes no settings file.
TEST(SetupProgram, TheSetupWordOpensTheGuideAndEscLeavesNothingWritten)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.config_dir() / "settings.toml"));
    EXPECT_EQ(q.stty_after(), q.stty_before());
}

// A first run with nothing to sign in with (no key, no saved account) opens the guide by itself.
TEST(SetupProgram, AFirstRunWithoutAnySignInOpensTheGuide)
{
    TmuxQuarnel q;
    q.start(TmuxStart{});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// The guide's check of the account the session runs on offers the model the session runs on,
// and "another…" for the account's others.
TEST(SetupProgram, TheSessionsOwnAccountsCheckOffersTheModelItRunsOn)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-found","base":")" + base + R"("}}})";
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"setup", "--model", "stand-in-pro@deepseek/work"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("Found: deepseek/work")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("The session is already on it. Enter goes on.", 30s)) << q.screen();
    const std::string screen = q.screen();
    EXPECT_NE(screen.find("\xE2\x80\xBA stand-in-pro"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("stand-in-coder"), std::string::npos) << screen;
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// The model taken in the guide is the one every later run starts with: Done writes it into
// settings.toml, and `-p` without a model sends it.
TEST(SetupProgram, TheGuidesModelIsWrittenAndTheNextRunSendsIt)
{
    TmuxTestProvider provider(R"([{"text": "Answered by the stand-in."}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-found","base":")" + base + R"("}}})";
    // The session runs on another account: the guide offers the checked account's models.
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("Found: deepseek/work")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("stand-in-coder", 30s)) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Anything else? All of it can wait.")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("written into settings.toml")) << q.screen();
    EXPECT_EQ(q.screen().find("there are no edits"), std::string::npos) << q.screen();
    const std::string settings = read_file(q.config_dir() / "settings.toml");
    EXPECT_NE(settings.find("default = \"stand-in-coder@deepseek/work\""), std::string::npos) << settings;
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();

    ProgramRun run;
    run.args = {"-p", "hello"};
    run.env = {{"HOME", (q.dir() / "home").string()},
               {"XDG_DATA_HOME", (q.dir() / "data").string()},
               {"QUARNEL_CONFIG_DIR", q.config_dir().string()}};
    run.cwd = q.work_dir().string();
    const ProgramOutput again = run_quarnel(run);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, "Answered by the stand-in.\n");
    std::string last_post;
    for (const std::string& line : output_lines(provider.log()))
        if (line.starts_with("{\"method\": \"POST\""))
            last_post = line;
    EXPECT_NE(last_post.find("\"model\": \"stand-in-coder\""), std::string::npos) << provider.log();
}

// The programs page offers the three programs its row names; Codex taken there opens the account
// form at Codex's own fields, after the accounts refresh that follows the guide's request, and Esc
// from them goes back to the guide.
TEST(SetupProgram, TheProgramsPageOffersCodexAndItOpensTheFormAtItsFields)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:9/v1/chat/completions"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    // Below the found key: "A subscription", "An API key", then the programs.
    q.send_keys({"Down", "Down", "Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Which program?")) << q.screen();
    ASSERT_TRUE(q.wait_screen("Codex (your ChatGPT subscription)")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Antigravity CLI (agy)")) << q.screen();
    q.send_keys({"Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("A new account \xe2\x80\x94 codex")) << q.screen();
    EXPECT_TRUE(q.wait_screen("[ sign in by code ]")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("[ sign in by code ]") == std::string::npos; }))
        << q.screen();
    EXPECT_TRUE(q.wait_screen("Which program?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}


// "Another account" after a key saved from the guide's form: the first page names the new account
// among the sign-ins found on this machine.
TEST(SetupProgram, AnotherAccountAfterASavedKeyListsItAmongTheFoundSignIns)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"setup", "--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    auto found_rows = [&] {
        size_t count = 0;
        for (const std::string& line : q.screen_lines())
            if (line.find("Found:") != std::string::npos)
                ++count;
        return count;
    };
    EXPECT_EQ(found_rows(), 1u) << "the environment's key: " << q.screen();
    q.send_keys({"Down", "Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("Whose key?")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ save the key ]")) << q.screen();
    q.send_keys({"Down", "Down"});
    q.send_keys({"-l", "sk-guide-4"});
    q.send_keys({"Down"});
    q.send_keys({"-l", base});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("The model to start with", 30s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("stand-in-coder")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Anything else? All of it can wait.")) << q.screen();
    q.send_keys({"Down", "Enter"});
    ASSERT_TRUE(q.wait_screen("What do you already have?")) << q.screen();
    // The saved account (auth.json's sign-ins come before the environment's keys).
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba Found: deepseek")) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("setup is not finished \xe2\x80\x94 type /setup to go on")) << q.screen();
    q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

} // namespace
} // namespace quarnel::test
