// The account tasks the terminal UI runs off its thread: removing a model from an account's
// lists, keeping or forgetting an AccessKey, the balance line, and the import report.
#include "session/account_tasks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "accounts/catalog/models_toml.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/read_file.h"

using namespace quarnel;
using namespace quarnel::session;
using state::InjectedEnv;
namespace fs = std::filesystem;

namespace {

using quarnel::test::read_file;

// Binary mode keeps the bytes as given, so later comparisons with the same string hold where text
// mode would translate line ends. The temporary stream closes at the end of the statement, so the
// file is complete on return.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// The auth.json entries as Python's json reads them: key, models and AccessKey pair of each.
std::string auth_summary(const fs::path& path)
{
    // Reading with a second JSON implementation shows that the file is valid JSON for others too,
    // not just for the code that wrote it. A missing field prints as None, which is how the
    // expected texts show a list or key pair that is absent.
    const quarnel::test::ProgramOutput run = quarnel::test::run_python(
        "import json,sys\n"
        "d=json.loads(sys.stdin.read())\n"
        "for k,v in d['providers'].items():\n"
        "  if isinstance(v,dict): print(k, v.get('models'), v.get('access_key_id'), v.get('access_key_secret'))\n",
        read_file(path));
    // An ASSERT cannot be used in a function that returns a value, so a failed script is recorded
    // here with its error text and the caller's comparison goes on.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

// A private configuration directory for one test. The environment is injected, so the tasks find
// their files below the temporary directory. dir has to be declared before env, whose initializer
// reads its path.
struct ConfigDir {
    quarnel::test::TempDir dir;
    state::InjectedEnv env{state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", dir.path().string()}}};
    fs::path config() const { return dir / "quarnel"; }
    ConfigDir() { fs::create_directories(config()); }
};

std::string catalog_text(std::vector<accounts::CatalogAccount> sections)
{
    return accounts::models_catalog_write_text(sections);
}

// Builds a catalog section whose windows are numbered by position: 1000 for the first model, 2000
// for the second and so on. A window seen after an edit therefore tells which row it came from.
accounts::CatalogAccount section(std::string address, std::vector<std::string> models)
{
    accounts::CatalogAccount account;
    account.address = std::move(address);
    account.models = std::move(models);
    for (size_t i = 0; i < account.models.size(); ++i)
        account.windows.push_back(1000 * (i + 1));
    return account;
}

} // namespace

TEST(ModelRemoveTask, RemovesFromAuthJsonAndEveryCatalogEntryOfTheName)
{
    ConfigDir config;
    write_file(config.config() / "auth.json",
               R"({"providers":{"openai":{"type":"api-key","key":"sk-1","models":["gpt-a","gpt-b"]}}})");
    // The name stands twice in the account's own section, around the model that stays, and once in
    // the section of another provider.
    write_file(config.config() / "models.toml",
               catalog_text({section("openai", {"gpt-b", "gpt-a", "gpt-b"}), section("xai", {"gpt-b"})}));
    const Result<std::string> done = model_remove_task(config.env, "openai", "gpt-b");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, "the model \"gpt-b\" was removed from the list of account openai");
    EXPECT_EQ(auth_summary(config.config() / "auth.json"), "openai ['gpt-a'] None None\n");
    const std::vector<accounts::CatalogAccount> after = accounts::models_catalog_read_or_empty(config.config());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].models, std::vector<std::string>{"gpt-a"});
    // gpt-a was second, so its window is 2000. Removing names without their windows would leave
    // 1000 in front and give the model a wrong size.
    EXPECT_EQ(after[0].windows, std::vector<uint64_t>{2000}); // the column moved with its model
    // The removal reaches every entry within the account's section, but not the same name under
    // another account.
    EXPECT_EQ(after[1].models, std::vector<std::string>{"gpt-b"});
}

TEST(ModelRemoveTask, AliasedAccountEditsTheProvidersSectionWhenItHasNoneOfItsOwn)
{
    ConfigDir config;
    // No auth.json is written here and there is no section for openai/work, so the edit can only
    // land in the section of the provider, the part before the slash. The answer still names the
    // account that was asked for.
    write_file(config.config() / "models.toml", catalog_text({section("openai", {"gpt-a", "gpt-b"})}));
    const Result<std::string> done = model_remove_task(config.env, "openai/work", "gpt-a");
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, "the model \"gpt-a\" was removed from the list of account openai/work");
    EXPECT_EQ(accounts::models_catalog_read_or_empty(config.config())[0].models, std::vector<std::string>{"gpt-b"});
}

TEST(ModelRemoveTask, ModelInNeitherFileWritesNeither)
{
    ConfigDir config;
    const std::string auth = R"({"providers":{"openai":{"type":"api-key","key":"sk-1","models":["gpt-a"]}}})";
    const std::string catalog = catalog_text({section("openai", {"gpt-a"})});
    write_file(config.config() / "auth.json", auth);
    write_file(config.config() / "models.toml", catalog);
    const Result<std::string> done = model_remove_task(config.env, "openai", "gpt-z");
    // A model that is not listed counts as success; only the sentence differs from a real removal.
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, "the model \"gpt-z\" was not in the list of account openai to begin with");
    // Both files are compared as whole texts, so a rewrite that changed nothing but the layout
    // would show as well.
    EXPECT_EQ(read_file(config.config() / "auth.json"), auth);
    EXPECT_EQ(read_file(config.config() / "models.toml"), catalog);
}

TEST(ModelRemoveTask, BadAccountAndUnreadableCatalogAreRefused)
{
    ConfigDir config;
    // The alias holds a blank and an exclamation mark. No file exists yet, so the refusal comes
    // from the name alone.
    const Result<std::string> bad = model_remove_task(config.env, "openai/Bad Alias!", "m");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "the account \"openai/Bad Alias!\" cannot be parsed");

    write_file(config.config() / "models.toml", "version = 999\n");
    const Result<std::string> refused = model_remove_task(config.env, "openai", "m");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("models.toml was not written: ")) << refused.error().message();
    // A catalog that cannot be read must be left as it was: writing over it would lose whatever it
    // held.
    EXPECT_EQ(read_file(config.config() / "models.toml"), "version = 999\n");
}

TEST(AccessKeyTask, KeepsForgetsAndRefusesHalfPairs)
{
    ConfigDir config;
    write_file(config.config() / "auth.json", R"({"providers":{"alibaba":{"type":"api-key","key":"sk-a"}}})");
    struct Case {
        std::string account, id, secret;
        bool ok;
        std::string text;
        // What auth.json holds after this step, refused steps included.
        std::string summary;
    };
    // The rows share one file and run in order. Blanks around both halves are trimmed, so an ID of
    // blanks counts as missing and the first row is half a pair. The second row stores the trimmed
    // pair, the next two are refused and must leave it in place, and the last, with both halves
    // empty, deletes it.
    const Case cases[] = {
        {"alibaba", "   ", "secret", false, "an AccessKey is a pair: both the ID and the secret",
         "alibaba None None None\n"},
        {"alibaba", " LTAI5 ", " s3cret ", true, "AccessKey kept with alibaba → LTAI5; «Check the balance» asks with it",
         "alibaba None LTAI5 s3cret\n"},
        {"alibaba/other", "id", "secret", false, "no account alibaba/other in auth.json",
         "alibaba None LTAI5 s3cret\n"},
        {"openai", "id", "secret", false, "openai has no cloud AccessKey",
         "alibaba None LTAI5 s3cret\n"},
        {"alibaba", "", " ", true, "AccessKey of alibaba forgotten", "alibaba None None None\n"},
    };
    for (const Case& c : cases) {
        const Result<std::string> result = access_key_task(config.env, c.account, c.id, c.secret);
        EXPECT_EQ(result.has_value(), c.ok) << c.text;
        // One column serves both outcomes: the answer on success, the error message on refusal.
        EXPECT_EQ(result ? *result : result.error().message(), c.text);
        EXPECT_EQ(auth_summary(config.config() / "auth.json"), c.summary) << c.text;
    }
}

TEST(AccessKeyTask, ConfigurationDirectoryFallsThroughEmptyVariables)
{
    quarnel::test::TempDir dir;
    fs::create_directories(dir / "roaming" / "quarnel");
    write_file(dir / "roaming" / "quarnel" / "auth.json", R"({"providers":{"alibaba-plan":{"type":"api-key","key":"k"}}})");
    // An empty XDG_CONFIG_HOME counts as not set, so the search moves on to APPDATA. Taking the
    // empty value as a path would miss the file written above.
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", ""}, {"APPDATA", (dir / "roaming").string()}});
    const Result<std::string> kept = access_key_task(env, "alibaba-plan", "id", "secret");
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(auth_summary(dir / "roaming" / "quarnel" / "auth.json"),
              "alibaba-plan None id secret\n");
}

// A task whose save sets a damaged auth.json aside says where the damaged file is kept, on a line
// before its answer; the file written whole then gives the answer alone.
TEST(AccountTasks, ADamagedAuthJsonSetAsideIsNamedBeforeTheAnswer)
{
    struct Case {
        std::string name;
        std::string account; // the one account the cut file still holds whole
        std::function<Result<std::string>(const state::EnvSource&)> run;
        std::string answer;
    };
    // Each of the three tasks saves auth.json by its own route, and each has to pass on the notice
    // about the damaged file.
    const Case cases[] = {
        {"model removal", "openai",
         [](const state::EnvSource& env) { return model_remove_task(env, "openai", "gpt-a"); },
         "the model \"gpt-a\" was removed from the list of account openai"},
        {"AccessKey kept", "alibaba",
         [](const state::EnvSource& env) { return access_key_task(env, "alibaba", "LTAI5", "s3cret"); },
         "AccessKey kept with alibaba → LTAI5; «Check the balance» asks with it"},
        {"AccessKey forgotten", "alibaba",
         [](const state::EnvSource& env) { return access_key_task(env, "alibaba", "", ""); },
         "AccessKey of alibaba forgotten"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, since the first run replaces the cut file with a whole
        // one.
        ConfigDir config;
        const fs::path auth = config.config() / "auth.json";
        // The text breaks off inside the deepseek entry, after its first key. The account under
        // test comes before the break and can still be read; deepseek cannot.
        const std::string cut = R"({"version":2,"providers":{")" + c.account +
                                R"(":{"type":"api-key","key":"sk-1","models":["gpt-a"]},"deepseek":{"type")";
        write_file(auth, cut);
        const Result<std::string> done = c.run(config.env);
        ASSERT_TRUE(done) << c.name << ": " << done.error().message();
        // The notice opens with the path and the entry that failed. The reason that follows is not
        // compared, only the fixed text after it.
        EXPECT_TRUE(done->starts_with(auth.string() + ": deepseek: ")) << c.name << ": " << *done;
        EXPECT_TRUE(done->ends_with(" — the damaged file is kept as " + auth.string() +
                                    ".broken; auth.json was written whole with the accounts that read\n" + c.answer))
            << c.name << ": " << *done;
        // The copy set aside is the damaged text byte for byte, so nothing of the broken entry is
        // lost when auth.json is written anew.
        EXPECT_EQ(read_file(auth.string() + ".broken"), cut) << c.name;

        // Runs over the file the first call wrote. The answer is not compared, because the
        // repeated removal finds its model already gone; what matters is that no notice appears.
        const Result<std::string> again = c.run(config.env);
        ASSERT_TRUE(again) << c.name << ": " << again.error().message();
        EXPECT_EQ(again->find("damaged"), std::string::npos) << c.name << ": " << *again;
    }
}

TEST(ImportReport, CountsNounsAndTokenlessAccounts)
{
    struct Case {
        ImportReport report;
        std::string text;
    };
    // The three numbers are accounts, catalogs and settings, followed by the accounts without
    // tokens. Counts of zero are left out and a count of one takes the singular. An account
    // without tokens is not something taken, so the last row still says there was nothing to take.
    const Case cases[] = {
        {{}, "from WSL: nothing to take, this side has it all"},
        {{1, 2, 0, {}}, "from WSL: 1 account, 2 catalogs"},
        {{0, 0, 3, {}}, "from WSL: 3 settings"},
        {{2, 1, 1, {"codex", "openai/work"}},
         "from WSL: 2 accounts, 1 catalog, 1 setting; sign in here, tokens are not copied: codex, openai/work"},
        {{0, 0, 0, {"codex"}}, "from WSL: nothing to take, this side has it all; sign in here, tokens are not copied: codex"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(import_report_text("WSL", c.report), c.text);
}

TEST(ImportTask, NeedsAConfigurationDirectoryFirst)
{
    // With no variables at all there is no place to write to, and this is reported before any
    // search for the other side.
    const Result<std::string> nowhere = config_import_task(state::InjectedEnv(), ImportDirection::FromWsl);
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().message(), "nowhere to keep the accounts: set HOME or XDG_CONFIG_HOME");
    // HOME alone is enough to pass the first check, so this call gets as far as looking for a
    // distribution. The directory need not exist for that.
    const Result<std::string> elsewhere = config_import_task(state::InjectedEnv(state::InjectedEnv::Vars{{"HOME", "/h"}}), ImportDirection::FromWsl);
    ASSERT_FALSE(elsewhere);
    // This system keeps no list of WSL distributions, so none is found.
    EXPECT_EQ(elsewhere.error().message(), "no WSL distribution with ~/.config/quarnel holding those files; name the "
                                           "directory by hand: `quarnel auth import DIR`");
}

namespace {

TEST(ImportTask, TheUisImportCountsWhatTheOtherSideGave)
{
    const quarnel::test::TempDir root;
    const std::filesystem::path there = root / "there";
    std::filesystem::create_directories(there);
    // One account of each kind: the API key can be copied, while the oauth entry holds tokens,
    // which are not. So only deepseek is counted and openai is listed for signing in again.
    std::ofstream(there / "auth.json") << R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-1"},)"
                                          R"("openai":{"type":"oauth","access":"a","refresh":"r","expires":1}}})";
    const Result<quarnel::session::ImportReport> report =
        quarnel::session::config_import_missing(there, root / "here", false);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(report->accounts, 1u);
    EXPECT_EQ(report->tokenless, std::vector<std::string>{"openai"});
    EXPECT_EQ(quarnel::session::import_report_text("WSL", *report),
              "from WSL: 1 account; sign in here, tokens are not copied: openai");
}

// An import over this side's damaged auth.json says where the damaged file is kept, before the count.
TEST(ImportTask, ADamagedAuthJsonSetAsideIsNamedBeforeTheCount)
{
    const quarnel::test::TempDir root;
    const std::filesystem::path there = root / "there";
    const std::filesystem::path here = root / "here";
    std::filesystem::create_directories(there);
    std::filesystem::create_directories(here);
    std::ofstream(there / "auth.json") << R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-1"}}})";
    // Here openai can still be read and zai is cut off. The other side offers deepseek, which this
    // side lacks, so the count is one account whatever becomes of zai.
    const std::string cut = R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-o"},"zai":{"type")";
    std::ofstream(here / "auth.json", std::ios::binary) << cut;
    const Result<quarnel::session::ImportReport> report = quarnel::session::config_import_missing(there, here, false);
    ASSERT_TRUE(report) << report.error().message();
    const std::string auth = (here / "auth.json").string();
    // The report carries the notice along with the counts, so the text built from it can put the
    // notice first and the import line last.
    const std::string text = quarnel::session::import_report_text("WSL", *report);
    EXPECT_TRUE(text.starts_with(auth + ": zai: ")) << text;
    EXPECT_TRUE(text.ends_with(" — the damaged file is kept as " + auth +
                               ".broken; auth.json was written whole with the accounts that read\nfrom WSL: 1 account"))
        << text;
}

} // namespace
