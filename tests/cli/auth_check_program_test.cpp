// `quarnel auth check [ACCOUNT]` driven through the built program: provider keys checked
// against local stand-ins for the providers' model-list addresses, the Linear key against the
// GraphQL stand-in, web service keys never probed.
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "accounts/credentials/scrub_env.h"
#include "tests/support/linear_standin.h"
#include "tests/support/model_list_host.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

const std::string CHECK_MODEL_LIST = R"({"object":"list","data":[{"id":"m-1","object":"model"}]})";

// A home of its own (configuration, data, the agy slots) with no key of the test's own
// environment leaking in.
struct CheckHome {
    TempDir dir;
    // Kept for the life of the home: each key() call adds to it and saves the whole of it, so
    // earlier accounts stay in the file.
    accounts::AuthStore store;

    // Sets the path but writes no auth.json. Until key() is called the home has no stored account,
    // which the test of missing keys depends on.
    CheckHome()
    {
        std::filesystem::create_directories(dir / "quarnel");
        store.path = (dir / "quarnel" / "auth.json").string();
    }

    // A stored API key whose base is `base` (empty: the provider's own).
    void key(const std::string& account, const std::string& secret, const std::string& base = "")
    {
        accounts::auth_put_credential(store, account, accounts::ApiKeyCredential{secret});
        // The account text is parsed only when a base is given, and the result is dereferenced, so
        // it must then be a valid `provider` or `provider/alias`.
        if (!base.empty())
            accounts::auth_set_base(store, *state::account_address_parse(account), base);
        EXPECT_TRUE(accounts::auth_save(store));
    }

    // Runs the program with its configuration, data and PATH all inside the home. `bin` is not
    // created here, so an agy installed on the machine is not found through PATH, and the tests
    // that expect it to be missing hold.
    ProgramOutput run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const
    {
        ProgramRun run;
        run.args = std::move(args);
        run.env = {{"XDG_CONFIG_HOME", dir.path().string()},
                   {"XDG_DATA_HOME", (dir / "data").string()},
                   {"HOME", dir.path().string()},
                   {"QUARNEL_LANG", "en"},
                   {"PATH", (dir / "bin").string()}};
        // Assignment, not insert: a test can replace a default, as the first one does with
        // QUARNEL_LANG.
        for (auto& [name, value] : env)
            run.env[name] = value;
        run.unset = {"QUARNEL_CONFIG_DIR", "APPDATA", "QUARNEL_AGY", "LINEAR_API_KEY", "RUCAPTCHA_API_KEY",
                     "QUARNEL_LINEAR_ENDPOINT", "CLOUDFLARE_ACCOUNT_ID", "QUARNEL_BASE_URL"};
        // A key in the environment becomes an account of its own, such as `perplexity/env`, so the
        // known names are cleared here and in the loop over the provider table. A name the test
        // passed in `env` is left off the list, or its key would be asked to be removed again.
        for (const std::string_view name : accounts::CREDENTIAL_ENV_NAMES)
            if (!run.env.contains(std::string(name)))
                run.unset.emplace_back(name);
        for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE)
            for (const std::string_view name : row.key_vars)
                if (!name.empty() && !run.env.contains(std::string(name)))
                    run.unset.emplace_back(name);
        return run_quarnel(run);
    }
};

TEST(AuthCheckProgram, OneLinePerAnswerOfTheProvider)
{
    struct Case {
        int status;
        std::string lang;
        std::string line;
        int exit_code;
    };
    // Exit code 0 goes with an accepted key alone. A 500 says nothing about the key, yet it fails
    // too, because the check was not completed.
    const std::vector<Case> cases = {
        {200, "en", "deepseek             key accepted\n", 0},
        // The verdict words of a pass read the same in both languages.
        {200, "ru", "deepseek             key accepted\n", 0},
        {401, "en", "deepseek             key rejected (401): check that it has not been revoked\n", 1},
        {403, "en", "deepseek             access refused (403): the key was revoked, or the plan has no API access\n", 1},
        {500, "en", "deepseek             answer 500: the check did not go through\n", 1},
    };
    for (const Case& c : cases) {
        // The same model list is sent with every status, so the verdicts on 401, 403 and 500 must
        // come from the status and not from the body.
        ModelListHost host(c.status, CHECK_MODEL_LIST);
        CheckHome home;
        home.key("deepseek", "sk-local", host.base());
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"auth", "check"}, std::vector<std::string>{"auth", "check", "deepseek"}}) {
            const ProgramOutput out = home.run(args, {{"QUARNEL_LANG", c.lang}});
            EXPECT_EQ(out.out, c.line) << c.status << " " << args.size() << "\n" << out.err;
            EXPECT_EQ(out.exit_code, c.exit_code) << c.status;
        }
        // One request for each of the two runs, also after a 500, so there is no second try. The
        // outer parentheses keep the comma between the entries from splitting the macro's
        // arguments.
        EXPECT_EQ(host.requests(), (std::vector<std::string>{"/models Bearer sk-local", "/models Bearer sk-local"}));
    }
}

TEST(AuthCheckProgram, ARefusedKeyDoesNotStopTheOthers)
{
    ModelListHost refusing(401, "{}");
    ModelListHost accepting(200, CHECK_MODEL_LIST);
    CheckHome home;
    home.key("deepseek", "sk-old", refusing.base());
    home.key("deepseek/work", "sk-new", accepting.base());
    home.key("perplexity", "pplx-1");
    // The variable adds a second perplexity account beside the stored one. It is listed as
    // `perplexity/env`, ahead of the stored key of the same provider.
    const ProgramOutput out = home.run({"auth", "check"}, {{"PERPLEXITY_API_KEY", "pplx-env"}});
    EXPECT_EQ(out.exit_code, 1) << out.err;
    // The failure comes from the first line alone: a key that cannot be checked does not count
    // against the result, as the Firecrawl line in a later test also shows with exit code 0.
    EXPECT_EQ(out.out,
              "deepseek             key rejected (401): check that it has not been revoked\n"
              "deepseek/work        key accepted\n"
              "perplexity/env       key written down; there is nothing to check it with — the service has no cheap "
              "address\n"
              "perplexity           key written down; there is nothing to check it with — the service has no cheap "
              "address\n");

    // Named, an alias names that one account.
    const ProgramOutput named = home.run({"auth", "check", "deepseek/work"});
    EXPECT_EQ(named.out, "deepseek/work        key accepted\n");
    EXPECT_EQ(named.exit_code, 0);
    // One entry, from the first run: naming `deepseek/work` must not ask about the bare account as
    // well.
    EXPECT_EQ(refusing.requests(), std::vector<std::string>{"/models Bearer sk-old"});
    EXPECT_EQ(accepting.requests(), (std::vector<std::string>{"/models Bearer sk-new", "/models Bearer sk-new"}));
}

TEST(AuthCheckProgram, AccountsWithoutAKeyAndBadNames)
{
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int exit_code;
    };
    // The exit code tells three cases apart: 0 when no account was named and there is none, 1 when
    // a named account has no key or no agy, 2 when the name itself is not valid.
    const std::vector<Case> cases = {
        {{"auth", "check"},
         "nothing to check: there are no keys either in the environment or in auth.json\n"
         "sign in: quarnel login [provider[/alias]]\n",
         0},
        {{"auth", "check", "deepseek"}, "deepseek             no key\n", 1},
        {{"auth", "check", "deepseek/other"}, "deepseek/other       no key\n", 1},
        {{"auth", "check", "agy-cli"},
         "agy-cli              agy executable not found; install agy or set QUARNEL_AGY to its absolute path\n", 1},
        {{"auth", "check", "nosuch"}, "quarnel: unknown provider `nosuch`", 2},
        {{"auth", "check", "deepseek/Bad Alias"}, "quarnel: invalid alias in \"deepseek/Bad Alias\"", 2},
    };
    CheckHome home;
    for (const Case& c : cases) {
        const ProgramOutput out = home.run(c.args);
        // Compares the start of the output only, since the refusals with exit code 2 may go on
        // after the quoted name. substr stops at the end of a shorter output, so that fails the
        // comparison and does not throw.
        EXPECT_EQ(out.out.substr(0, c.out.size()), c.out) << c.args.back() << "\n" << out.err;
        EXPECT_EQ(out.exit_code, c.exit_code) << c.args.back();
    }
    // All the rows share one home and key() was not called, so a file here would mean that a check
    // had written it.
    EXPECT_FALSE(std::filesystem::exists(home.dir / "quarnel" / "auth.json"));
}

TEST(AuthCheckProgram, ServiceKeysComeFirstAndOnlyLinearIsAsked)
{
    LinearStandin linear;
    CheckHome home;
    const ProgramOutput out = home.run({"auth", "check"}, {{"FIRECRAWL_API_KEY", "fc-1"},
                                                           {"LINEAR_API_KEY", "lin_api_TEST"},
                                                           {"QUARNEL_LINEAR_ENDPOINT", linear.endpoint()}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "firecrawl/env        nothing to check safely; no paid probe was sent\n"
                       "linear/env           Ann (ann@example.com) · Example · teams: ENG\n");
    // The list holds one entry, so the service was asked once, and the key was sent as it is,
    // without `Bearer` in front.
    EXPECT_EQ(linear.reads("[r['headers'].get('authorization') for r in rs]"), "[\"lin_api_TEST\"]\n");

    // A Linear service that refuses the key makes the line a failure.
    const ProgramOutput dead = home.run({"auth", "check"}, {{"LINEAR_API_KEY", "lin_api_TEST"},
                                                            {"QUARNEL_LINEAR_ENDPOINT", "http://127.0.0.1:1/graphql"}});
    EXPECT_EQ(dead.exit_code, 1) << dead.out;
    // The endpoint is port 1 on the loopback address, where normally nothing listens. What follows
    // the prefix is the text of the failure and is not compared.
    EXPECT_TRUE(dead.out.starts_with("linear/env           linear: ")) << dead.out;
}

// agy-cli accounts are told by agy's presence and their sign-in files, never by a request.
TEST(AuthCheckProgram, AgySlotsAreToldByTheirSignInFiles)
{
    CheckHome home;
    const std::filesystem::path root = home.dir / "data" / "quarnel" / "agy-slots";
    std::filesystem::create_directories(root);
    // Names the slots and ties each to a profile directory; the sign-in files themselves are
    // written below, under the same profile numbers.
    std::ofstream(root / "accounts.json")
        << R"({"version":1,"accounts":{"ann":{"email":"ann@example.com","profile":".profiles/1"},)"
           R"("bob":{"email":"bob@example.com","profile":".profiles/2"}},"tombstones":[]})";
    const auto token = [&](const std::string& profile, const std::string& text) {
        const std::filesystem::path dir = root / ".profiles" / profile / ".gemini" / "antigravity-cli";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "antigravity-oauth-token") << text;
        std::filesystem::permissions(dir / "antigravity-oauth-token",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    token("1", R"({"token":{"access_token":"ya29.x","refresh_token":"1//r","expiry":"2099-01-01T00:00:00Z"},)"
               R"("id_token_email":"ann@example.com"})");
    // This expiry is a number, while the other is a date string. 1000 lies in early 1970 whether
    // taken as seconds or as milliseconds, so the token has expired either way, and there is no
    // refresh token beside it.
    token("2", R"({"token":{"access_token":"a","expiry":1000}})");
    // An executable that does nothing is enough, because the default sign-in is reported from its
    // presence and the slots from their files.
    const std::map<std::string, std::string> agy = {{"QUARNEL_AGY", "/bin/true"}};

    const ProgramOutput every = home.run({"auth", "check"}, agy);
    // The expired slot alone makes the whole check fail; the later run that names `ann` exits 0.
    EXPECT_EQ(every.exit_code, 1) << every.err;
    // agy's own sign-in, in the default home, comes before the slots.
    const std::string slots = "agy-cli/ann          agy signed in · ann@example.com\n"
                              "agy-cli/bob          agy token expired; sign in using agy itself\n";
    EXPECT_EQ(every.out, "agy-cli              agy executable found; sign-in not checked\n" + slots);

    const ProgramOutput bare = home.run({"auth", "check", "agy-cli"}, agy);
    EXPECT_EQ(bare.out, "agy-cli              agy executable found; sign-in not checked\n" + slots)
        << "the provider's name gives its default sign-in and its slots";
    // Without agy there is no default sign-in to tell; the slots are still listed.
    const ProgramOutput without = home.run({"auth", "check"});
    // The space after the name picks out the default sign-in's line, since a slot's line has a
    // slash there.
    EXPECT_EQ(without.out.find("agy-cli "), std::string::npos) << without.out;
    EXPECT_NE(without.out.find("agy-cli/ann "), std::string::npos) << without.out;
    const ProgramOutput missing = home.run({"auth", "check", "agy-cli/zed"}, agy);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "agy-cli/zed          there is no agy-cli slot agy-cli/zed: run `quarnel login agy-cli/zed`, "
                           "or \u00AB+ add an account\u00BB in /accounts\n");
    const ProgramOutput ann = home.run({"auth", "check", "agy-cli/ann"}, agy);
    EXPECT_EQ(ann.exit_code, 0);
    EXPECT_EQ(ann.out, "agy-cli/ann          agy signed in · ann@example.com\n");

    // A slot whose token file is gone cannot serve: the check fails and says how to sign it in.
    std::filesystem::remove(root / ".profiles" / "1" / ".gemini" / "antigravity-cli" / "antigravity-oauth-token");
    const ProgramOutput gone = home.run({"auth", "check", "agy-cli/ann"}, agy);
    EXPECT_EQ(gone.exit_code, 1);
    // The slot is still listed in accounts.json, which is where the address can come from once the
    // token file is gone.
    EXPECT_EQ(gone.out, "agy-cli/ann          signed out (ann@example.com) — run `quarnel login agy-cli/ann`\n");
}

// The Muse tool's own sign-in stands for the muse account only while auth.json names none.
TEST(AuthCheckProgram, TheMuseSignInStandsInOnlyForNoStoredAccount)
{
    CheckHome home;
    std::filesystem::create_directories(home.dir / "muse");
    // The verdict depends on whether something answers on that port, so the test reads the account
    // name and the number of lines, not the verdict.
    std::ofstream(home.dir / "muse" / "auth.json") << R"({"api_key":"sk-file","base_url":"http://127.0.0.1:9"})";
    const ProgramOutput alone = home.run({"auth", "check", "muse"});
    EXPECT_TRUE(alone.out.starts_with("muse                 ")) << alone.out;
    // The first newline is also the last character, so there is exactly one line. An empty output
    // would pass this as well, since npos equals size_t(0) - 1; the check above rules that out.
    EXPECT_EQ(alone.out.find('\n'), alone.out.size() - 1) << alone.out;

    // The stored account has an alias, yet it is enough to set the tool's sign-in aside: asking
    // for bare `muse` now gives one line, for `muse/work`.
    home.key("muse/work", "sk-work", "http://127.0.0.1:9/muse-code");
    const ProgramOutput stored = home.run({"auth", "check", "muse"});
    EXPECT_TRUE(stored.out.starts_with("muse/work            ")) << stored.out;
    EXPECT_EQ(stored.out.find('\n'), stored.out.size() - 1) << stored.out;
}

} // namespace
} // namespace quarnel::test
