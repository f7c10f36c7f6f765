// The whole program in a real terminal (tmux): F3 → Accounts → "+ Add an account", the custom
// provider chosen from the form's list, refused without a base URL, then saved with an address
// on loopback and a key: auth.json (0600) holds the account, its models are asked of the
// stand-in with that key and the Models list of the window, still open, shows them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace account_form_program {

using namespace std::chrono_literals;

// The program up on the provider's model, F3 open on its Accounts section ("+ Add an account"
// shown): the section list, Accounts two up, into it.
void accounts_section_open(TmuxQuarnel& q, const TmuxTestProvider& provider, uint16_t rows = 0)
{
    TmuxStart start;
    if (rows != 0)
        start.rows = rows;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
}

TEST(AccountFormProgram, ACustomAccountIsRefusedWithoutItsAddressThenSavedWithItsModels)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"stand-in-coder","object":"model"}]})");
    TmuxQuarnel q;
    // F3 opens on Roles; the Accounts section is two up in the section list.
    ASSERT_NO_FATAL_FAILURE(accounts_section_open(q, provider));
    q.send_keys({"End"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter choose")) << q.screen();

    // The list's search finds the custom provider; Enter takes it to its fields.
    q.send_keys({"-l", "custom"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA custom")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ save the account ]")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x95\xAD A new account \xE2\x80\x94 custom \xE2\x94\x80")) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xE2\x80\x94 https://host/v1 (required)")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Enter save \xC2\xB7 Esc back to the list")) << q.screen();

    // Enter with no base URL: the refusal in the window's notice row, the form kept.
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("a custom provider needs a base URL: type it in the \xC2\xAB" "base url\xC2\xBB field"))
        << q.screen();

    // The base URL (the first field), then down to the alias and the key.
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    q.send_keys({"-l", base});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"-l", "lab"});
    q.send_keys({"Down"});
    q.send_keys({"-l", "sk-lab-7"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"))
        << "the key drawn as bullets: " << q.screen();
    EXPECT_EQ(q.screen().find("sk-lab-7"), std::string::npos) << q.screen();
    q.send_keys({"Enter"});

    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("custom/lab") != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.screen();
    struct stat info {};
    ASSERT_EQ(::stat(auth.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string script = "import sys, json\n"
                               "d = json.loads(sys.stdin.read())\n"
                               "a = d['providers']['custom/lab']\n"
                               "print(a.get('key'), a.get('base'))\n";
    const ProgramOutput read = run_python(script, read_file(auth));
    EXPECT_EQ(read.out, "sk-lab-7 " + base + "\n") << read.err << read_file(auth);

    // The form closed on the Accounts section, which lists the new account; its models were
    // asked of the stand-in with the saved key.
    ASSERT_TRUE(q.wait_screen("\xE2\x96\x8C custom")) << q.screen();
    ASSERT_TRUE(q.wait_screen(" lab       key  \xE2\x80\x94")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for(
        [&] {
            const std::string log = provider.log();
            return log.find("\"path\": \"/v1/models\"") != std::string::npos &&
                   log.find("Bearer sk-lab-7") != std::string::npos;
        },
        15s))
        << provider.log();

    // The stand-in's model is the account's: the Models section of the window still open,
    // one up in the section list, finds it.
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("type to search \xC2\xB7 Enter use")) << q.screen();
    q.send_keys({"-l", "stand-in"});
    EXPECT_TRUE(q.wait_screen("stand-in-coder", 15s)) << q.screen();
}

// A key account added over a damaged auth.json: the file is set aside and written whole with the
// accounts that read and the new one, and the window says where the damaged one is kept before
// "account saved: …".
TEST(AccountFormProgram, AKeyAccountAddedOverADamagedAuthJsonSaysWhereTheDamagedFileIsKept)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    provider.serve_models(R"({"object":"list","data":[{"id":"deep-coder","object":"model"}]})");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::string cut = R"({"version":2,"providers":{"openai/work":{"type":"api-key","key":"sk-o"},"zai":{"type")";
    std::ofstream(q.config_dir() / "auth.json", std::ios::binary) << cut;
    ASSERT_NO_FATAL_FAILURE(accounts_section_open(q, provider, 40));
    q.send_keys({"End"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter choose")) << q.screen();
    q.send_keys({"-l", "deepseek"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA deepseek")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ save the key ]")) << q.screen();
    // The key is two fields below the alias.
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"-l", "sk-deep-2"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"))
        << q.screen();
    // The address on loopback, so the new account's catalog is asked of the stand-in.
    q.send_keys({"Down"});
    q.send_keys({"-l", provider.url().substr(0, provider.url().find("/chat/completions"))});
    q.send_keys({"Enter"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("sk-deep-2") != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.screen();
    EXPECT_NE(read_file(auth).find("sk-o"), std::string::npos) << "the account that read stays: " << read_file(auth);
    EXPECT_EQ(read_file(q.config_dir() / "auth.json.broken"), cut);
    // The window's notice row goes on to the new account's catalog; the conversation, once the
    // window closes, holds the note above the save.
    const std::string note = auth.string() + ": zai: ";
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("account saved: deepseek")) << q.screen();
    const std::string screen = q.screen();
    const size_t at = screen.find(note);
    EXPECT_NE(at, std::string::npos) << screen;
    EXPECT_LT(at, screen.find("account saved: deepseek")) << screen;
    EXPECT_NE(screen.find("file is kept", at), std::string::npos) << screen;
    EXPECT_EQ(screen.find("quarnel: " + note), std::string::npos) << "no program prefix: " << screen;
}

// Pasted, as a person copies an address and a key from elsewhere: the provider's name into the
// form's search, the address and the key into their fields; the account is saved with them and
// the accounts search behind the form is left alone.
TEST(AccountFormProgram, TheAddressAndTheKeyArePastedIntoTheirFields)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(accounts_section_open(q, provider));
    q.send_keys({"End"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("type to search \xC2\xB7 \xE2\x86\x91\xE2\x86\x93 move \xC2\xB7 Enter choose")) << q.screen();
    const auto paste = [&](const std::string& text) {
        q.tmux({"set-buffer", "-b", "clip", text});
        q.tmux({"paste-buffer", "-p", "-b", "clip", "-t", "q"});
    };
    paste("custom");
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA custom")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ save the account ]")) << q.screen();

    // The base URL is the first field; the key is four down.
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    paste(base);
    ASSERT_TRUE(q.wait_screen(base)) << q.screen();
    for (int i = 0; i < 4; ++i)
        q.send_keys({"Down"});
    paste("sk-pasted-9");
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"))
        << "the key drawn as bullets: " << q.screen();
    EXPECT_EQ(q.screen().find("sk-pasted-9"), std::string::npos) << q.screen();
    q.send_keys({"Enter"});

    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("\"custom\"") != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.screen();
    const std::string script = "import sys, json\n"
                               "d = json.loads(sys.stdin.read())\n"
                               "a = d['providers']['custom']\n"
                               "print(a.get('key'), a.get('base'))\n";
    const ProgramOutput read = run_python(script, read_file(auth));
    EXPECT_EQ(read.out, "sk-pasted-9 " + base + "\n") << read.err << read_file(auth);
    EXPECT_EQ(q.screen().find("nothing of that name"), std::string::npos) << q.screen();
}

// The custom form calls its key optional, and means it: with only the address typed, Enter saves
// the account with no key, for a server that asks for none.
TEST(AccountFormProgram, ACustomAccountIsSavedWithoutAKey)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(accounts_section_open(q, provider));
    q.send_keys({"C-n"});
    ASSERT_TRUE(q.wait_screen("Enter choose")) << q.screen();
    q.send_keys({"-l", "custom"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA custom")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("key        \xE2\x80\x94 optional")) << q.screen();

    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    q.send_keys({"-l", base});
    ASSERT_TRUE(q.wait_screen(base)) << q.screen();
    q.send_keys({"Enter"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("\"custom\"") != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.screen();
    const std::string script = "import sys, json\n"
                               "a = json.loads(sys.stdin.read())['providers']['custom']\n"
                               "print(repr(a.get('key')), a.get('base'))\n";
    const ProgramOutput read = run_python(script, read_file(auth));
    EXPECT_EQ(read.out, "'' " + base + "\n") << read.err << read_file(auth);
    EXPECT_EQ(q.screen().find("empty key"), std::string::npos) << q.screen();
}

// A new account's form with the key left empty and an address typed changes the address of
// the saved account of that name, as its base url field says; the key stays as saved.
TEST(AccountFormProgram, ANewFormWithOnlyAnAddressMovesTheSavedAccount)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::ofstream(q.config_dir() / "auth.json")
        << R"({"providers":{"deepseek/work":{"type":"api-key","key":"sk-d","base":"https://api.deepseek.com/v1"}}})";
    ASSERT_NO_FATAL_FAILURE(accounts_section_open(q, provider));
    q.send_keys({"C-n"});
    ASSERT_TRUE(q.wait_screen("Enter choose")) << q.screen();
    q.send_keys({"-l", "deepseek"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA deepseek")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\x94 optional; with the key left empty, changes a saved one's")) << q.screen();
    // alias, sign-in, key, base url.
    q.send_keys({"-l", "work"});
    ASSERT_TRUE(q.wait_screen("alias      work")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    q.send_keys({"-l", base});
    ASSERT_TRUE(q.wait_screen("base url   " + base)) << q.screen();
    q.send_keys({"Enter"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find(base) != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.screen();
    const std::string script = "import sys, json\n"
                               "a = json.loads(sys.stdin.read())['providers']['deepseek/work']\n"
                               "print(a.get('key'), a.get('base'))\n";
    const ProgramOutput read = run_python(script, read_file(auth));
    EXPECT_EQ(read.out, "sk-d " + base + "\n") << read.err << read_file(auth);
    EXPECT_EQ(q.screen().find("empty key"), std::string::npos) << q.screen();
}

// A key account whose catalog the provider does not give (the stand-in has no model list): the
// account is saved and listed, and its card's catalog line says the catalog is not read yet
// rather than nothing.
TEST(AccountFormProgram, AnAccountWhoseCatalogFailedSaysItsCatalogIsNotReadYet)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(accounts_section_open(q, provider, 40));
    q.send_keys({"C-n"});
    ASSERT_TRUE(q.wait_screen("Enter choose")) << q.screen();
    q.send_keys({"-l", "deepseek"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA deepseek")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("[ save the key ]")) << q.screen();
    // alias, sign-in, key, base url.
    q.send_keys({"-l", "fresh"});
    ASSERT_TRUE(q.wait_screen("alias      fresh")) << q.screen();
    q.send_keys({"Down"});
    q.send_keys({"Down"});
    q.send_keys({"-l", "sk-fresh-1"});
    q.send_keys({"Down"});
    const std::string base = provider.url().substr(0, provider.url().find("/chat/completions"));
    q.send_keys({"-l", base});
    ASSERT_TRUE(q.wait_screen("base url   " + base)) << q.screen();
    q.send_keys({"Enter"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("sk-fresh-1") != std::string::npos; }, 15s))
        << read_file(auth) << "\n" << q.screen();
    // The provider was asked for the catalog and gave none.
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return provider.log().find("\"path\": \"/v1/models\"") != std::string::npos; }, 20s))
        << provider.log();
    ASSERT_TRUE(q.wait_screen("not received", 20s)) << q.screen();
    // Back to the list (the form closes once the account is written, or with Esc), and down to
    // the new account's row.
    for (int i = 0; i < 2 && !TmuxQuarnel::wait_for(
                                 [&] { return q.screen().find("[ save the key ]") == std::string::npos; }, 3s);
         ++i)
        q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
    q.send_keys({"Home"});
    bool selected = false;
    for (int i = 0; i < 8 && !selected; ++i) {
        selected = q.wait_screen("\xE2\x80\xBA \xE2\x94\x82   fresh", 1500ms);
        if (!selected)
            q.send_keys({"Down"});
    }
    ASSERT_TRUE(selected) << q.screen();
    EXPECT_TRUE(q.wait_screen("deepseek/fresh")) << q.screen();
    EXPECT_TRUE(q.wait_screen("catalog not read yet")) << q.screen();
}

// Ctrl+N opens the new account form from the card of a preference too, not only from the list.
TEST(AccountFormProgram, CtrlNFromAPreferencesCardOpensTheForm)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    // F3 opens on Roles; Session is two down in the section list.
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left", "Down", "Down", "Right"});
    ASSERT_TRUE(q.wait_screen("Turns per move")) << q.screen();
    q.send_keys({"Right"});
    ASSERT_TRUE(q.wait_screen("\xE2\x80\xBA Value")) << q.screen();
    q.send_keys({"C-n"});
    EXPECT_TRUE(q.wait_screen("Enter choose")) << q.screen();
}

} // namespace account_form_program
} // namespace quarnel::test

namespace quarnel::test {
namespace account_form_low_program {

size_t account_form_count_of(const std::string& text, std::string_view part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A terminal only a few rows high: the custom provider's form gives up its hint lines and its
// rules before any field, so its fields and its button line stay while there is a row for each.
TEST(AccountFormProgram, ALowTerminalCutsTheHintAndTheRulesBeforeTheFields)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    struct Case {
        uint16_t rows;
        size_t hint_lines; // the hint's words shown: its first line, its second
        size_t rules;      // the box's own rules
    };
    // The window takes the rows above the footer, and its body is 5 fewer: the six field lines
    // with the box's borders need 8, the two hint lines and two rules 4 more.
    const Case cases[] = {{14, 0, 0}, {16, 1, 1}, {18, 2, 2}};
    const std::string_view first = "Custom (OpenAI / Anthropic URL)";
    const std::string_view second = "\xE2\x94\x82 \xE2\x94\x82 signed in";
    const std::string_view rule = "\xE2\x94\x82 \xE2\x94\x9C\xE2\x94\x80";
    for (const Case& c : cases) {
        TmuxQuarnel q;
        // The Accounts section, Ctrl+N: the form's list; "custom" and Enter.
        ASSERT_NO_FATAL_FAILURE(account_form_program::accounts_section_open(q, provider, c.rows));
        q.send_keys({"C-n"});
        ASSERT_TRUE(q.wait_screen("type to search")) << c.rows << "\n" << q.screen();
        q.send_keys({"-l", "custom"});
        q.send_keys({"Enter"});
        ASSERT_TRUE(q.wait_screen("[ save the account ]")) << c.rows << "\n" << q.screen();
        const std::string screen = q.screen();
        for (const std::string_view field : {"base url", "api type", "thinking", "alias", "key   "})
            EXPECT_NE(screen.find(field), std::string::npos) << c.rows << " " << field << "\n" << screen;
        EXPECT_EQ(screen.find(first) != std::string::npos, c.hint_lines >= 1) << c.rows << "\n" << screen;
        EXPECT_EQ(screen.find(second) != std::string::npos, c.hint_lines >= 2) << c.rows << "\n" << screen;
        EXPECT_EQ(account_form_count_of(screen, rule), c.rules) << c.rows << "\n" << screen;
    }
}

} // namespace account_form_low_program
} // namespace quarnel::test
