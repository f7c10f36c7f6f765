// `quarnel auth models ACCOUNT` driven through the built program against a local model-list
// server; models.toml read back by Python's tomllib.
#include "accounts/credentials/auth_store.h"
#include "tests/support/model_list_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quarnel::test {
namespace {

const std::string MODEL_LIST =
    R"({"object":"list","data":[{"id":"m-1.5","object":"model","created":1700000000},)"
    R"({"id":"m-2.0","object":"model","created":1710000000},{"id":"tts-1","object":"model","created":1690000000}]})";

// A home whose configuration directory holds a deepseek key whose base is `base`.
struct Home {
    TempDir dir;
    std::filesystem::path config() const { return dir / "quarnel"; }

    explicit Home(const std::string& base, const std::string& provider = "deepseek")
    {
        std::filesystem::create_directories(config());
        accounts::AuthStore store;
        store.path = (config() / "auth.json").string();
        accounts::auth_put_credential(store, provider, accounts::ApiKeyCredential{"sk-local"});
        accounts::auth_set_base(store, state::AccountAddress{provider, std::nullopt}, base);
        EXPECT_TRUE(accounts::auth_save(store));
    }

    ProgramOutput run(std::vector<std::string> args) const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", "en"}};
        run.unset = {"QUARNEL_CONFIG_DIR", "DEEPSEEK_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
                     "OPENROUTER_API_KEY", "APPDATA"};
        return run_quarnel(run);
    }
};

TEST(AuthModelsProgram, ListsRemembersNewestFirst)
{
    ModelListHost host(200, MODEL_LIST);
    Home home(host.base());
    const ProgramOutput out = home.run({"auth", "models", "deepseek"});
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_NE(out.out.find("catalog deepseek: 3 models\n"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("models of deepseek (3 in all):\n"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("to choose: /model NAME@deepseek in a session or quarnel --model NAME@deepseek\n"),
              std::string::npos)
        << out.out;
    EXPECT_EQ(host.requests(), std::vector<std::string>{"/models Bearer sk-local"});

    const ProgramOutput read = run_python(
        "import sys, tomllib\n"
        "data = tomllib.loads(sys.stdin.read())\n"
        "print(data['version'])\n"
        "print(','.join(data['deepseek']['models']))\n",
        read_file(home.config() / "models.toml"));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(output_lines(read.out), (std::vector<std::string>{"1", "m-2.0,m-1.5"}));
}

// Ids in the provider's list are its own text: the listing shows their escape sequences made
// visible, and the save leaves such names out.
TEST(AuthModelsProgram, NamesWithEscapeSequencesAreShownHarmlessly)
{
    ModelListHost host(200, R"({"object":"list","data":[{"id":"m-1.5","created":1700000000},)"
                            R"({"id":"x\u001b]0;PWNED\u0007y","created":2}]})");
    Home home(host.base());
    const ProgramOutput out = home.run({"auth", "models", "deepseek"});
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_EQ(out.out.find('\x1b'), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("  x^[]0;PWNED^Gy"), std::string::npos) << out.out;
    EXPECT_EQ(read_file(home.config() / "models.toml").find("PWNED"), std::string::npos);
}

// A provider whose list comes in pages is asked for all of it in one answer.
TEST(AuthModelsProgram, PagedListsAreAskedWhole)
{
    const std::pair<std::string, std::string> cases[] = {
        {"anthropic", "/models?limit=1000"},
        {"google", "/models?pageSize=1000"},
        {"openrouter", "/models?output_modalities=text,decisions"},
        {"deepseek", "/models"},
    };
    for (const auto& [provider, path] : cases) {
        SCOPED_TRACE(provider);
        ModelListHost host(200, MODEL_LIST);
        Home home(host.base(), provider);
        const ProgramOutput out = home.run({"auth", "models", provider});
        const std::vector<std::string> seen = host.requests();
        ASSERT_FALSE(seen.empty()) << out.out << out.err;
        EXPECT_EQ(seen[0].substr(0, seen[0].find(' ')), path);
    }
}

TEST(AuthModelsProgram, FailuresLeaveModelsTomlAsItWas)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string stored;
        std::vector<std::string> args;
        int exit_code;
        std::string says;
    };
    const std::string known = "version = 1\n\n[\"deepseek\"]\nupdated = 5\nmodels = [\n    \"m-0.9\",\n]\n";
    const std::string unknown_version = "version = 7\n\n[\"deepseek\"]\nmodels = [\"m-0.9\"]\n";
    const std::vector<Case> cases = {
        {"unknown version", 200, MODEL_LIST, unknown_version, {"auth", "models", "deepseek"}, 0,
         "catalog not remembered: Model catalog version is unsupported; original retained. Update quarnel.\n"},
        {"server error", 500, R"({"error":{"message":"down"}})", known, {"auth", "models", "deepseek"}, 1,
         "quarnel: deepseek: "},
        {"no account named", 200, MODEL_LIST, known, {"auth", "models"}, 2,
         "quarnel: name the account: quarnel auth models provider[/alias]\n"},
        {"no credential", 200, MODEL_LIST, known, {"auth", "models", "deepseek/other"}, 2,
         "quarnel: there is no account \"deepseek/other\" in auth.json"},
        {"unknown provider", 200, MODEL_LIST, known, {"auth", "models", "nosuch"}, 2, "quarnel: unknown provider `nosuch`"},
    };
    for (const Case& c : cases) {
        ModelListHost host(c.status, c.body);
        Home home(host.base());
        std::ofstream(home.config() / "models.toml", std::ios::binary) << c.stored;
        const ProgramOutput out = home.run(c.args);
        EXPECT_EQ(out.exit_code, c.exit_code) << c.name << "\n" << out.out << out.err;
        EXPECT_NE((out.out + out.err).find(c.says), std::string::npos) << c.name << "\n" << out.out << out.err;
        EXPECT_EQ(read_file(home.config() / "models.toml"), c.stored) << c.name;
    }
}

TEST(AuthModelsProgram, RussianCountForms)
{
    ModelListHost host(200, MODEL_LIST);
    Home home(host.base());
    ProgramRun run;
    run.args = {"auth", "models", "deepseek"};
    run.env = {{"XDG_CONFIG_HOME", home.dir.path().string()}, {"HOME", home.dir.path().string()}, {"QUARNEL_LANG", "ru"}};
    run.unset = {"QUARNEL_CONFIG_DIR", "DEEPSEEK_API_KEY", "APPDATA"};
    const ProgramOutput out = run_quarnel(run);
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    EXPECT_NE(out.out.find("каталог deepseek: 3 модели\n"), std::string::npos) << out.out;
}

} // namespace
} // namespace quarnel::test
