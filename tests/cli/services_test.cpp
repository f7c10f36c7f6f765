// install_services: the hooks with an implementation in the program are installed, and the ones
// whose implementation is not built still answer "not available yet".
#include "cli/services.h"

#include "accounts/credentials/auth_store.h"
#include "agent/context/inject_sources.h"
#include "agent/tool_call_summary.h"
#include "accounts/credentials/known_models.h"
#include "accounts/credentials/providers.h"
#include "session/run/account/signin_services.h"
#include "cli/login/linear_sign_in.h"
#include "cli/login/sign_in_flows.h"
#include "cli/oauth/requests.h"
#include "platform/file.h"
#include "session/run/account/credential.h"
#include "session/run/account/outside_homes.h"
#include "session/run/run_environment.h"
#include "session/side_closures.h"
#include "state/env_source.h"
#include "state/settings/shell_setting.h"
#include "tests/cli/oauth_account.h"
#include "tests/cli/oauth_host.h"
#include "tests/support/temp_dir.h"
#include "tools/fronts/git_tool.h"
#include "tools/shell/discovery.h"
#include "agent/permissions/shell/rule_command_list.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::cli {
namespace {

using BrowserSignIn = decltype(&linear_browser_sign_in);
using ViewerDescribe = decltype(&linear_viewer_describe);

// Stand-in flows that a run of install_services must replace with the program's own.
void install_stand_in_flows()
{
    LinearSignInFlows stand_in;
    stand_in.browser_sign_in = [](const session::AccountCommandArgs&, const state::EnvSource&, session::OutputSink&,
                                  bool) { return 99; };
    stand_in.viewer_describe = [](std::string_view, const state::EnvSource&) -> Result<std::string> {
        return std::string("stand-in");
    };
    linear_sign_in_flows_install(std::move(stand_in));
}

TEST(InstallServices, TheLinearSignInFlowsAreTheProgramsOwn)
{
    for (int run = 0; run < 2; ++run) { // installing again changes nothing
        install_stand_in_flows();
        install_services();
        const LinearSignInFlows& flows = linear_sign_in_flows();
        const BrowserSignIn* browser = flows.browser_sign_in.target<BrowserSignIn>();
        const ViewerDescribe* viewer = flows.viewer_describe.target<ViewerDescribe>();
        ASSERT_TRUE(browser) << run;
        ASSERT_TRUE(viewer) << run;
        EXPECT_EQ(*browser, &linear_browser_sign_in) << run;
        EXPECT_EQ(*viewer, &linear_viewer_describe) << run;
    }
}

// The `inject` tool's snapshot and comparison, and the outline, are the program's own.
TEST(InstallServices, TheInjectToolBuildsAndComparesSnapshots)
{
    install_services();
    quarnel::test::TempDir dir;
    std::ofstream(dir / "main.py") << "# The entry point\n";
    const std::shared_ptr<tools::HostToolServices> services = tools::host_tool_services();
    const Result<tools::InjectAnswer> built = services->inject_build(dir.path(), std::nullopt, 500, std::nullopt);
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(built->label, ".");
    EXPECT_TRUE(built->text.starts_with("<project-inject scope=\".\""));
    EXPECT_NE(built->text.find("- `main.py` — The entry point\n"), std::string::npos) << built->text;
    const Result<tools::InjectUpdate> same = services->inject_update(built->text, built->text);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->kind, tools::InjectUpdate::Kind::Same);
    const Result<tools::InjectAnswer> refused = services->inject_build(dir.path(), std::string_view("../up"), 500, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "inject: path `../up` must be relative to the repository");
    // The outline is the program's own now too.
    std::ofstream(dir / "tool.py") << "def run_all():\n    return 1\n";
    const Result<std::string> outline = services->outline(dir / "tool.py", 1000);
    ASSERT_TRUE(outline) << outline.error().message();
    EXPECT_NE(outline->find("run_all"), std::string::npos) << *outline;
    // The snapshot's signatures read the same outlines.
    const Result<std::string> signatures = agent::outline_path(dir / "tool.py");
    ASSERT_TRUE(signatures) << signatures.error().message();
    EXPECT_EQ(*signatures, "1-2: def run_all():\n");
    const Result<tools::InjectAnswer> whole = services->inject_build(dir.path(), std::nullopt, 0, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message();
    EXPECT_NE(whole->text.find("## Public signatures\ntool.py\n  1-2: def run_all():\n"), std::string::npos)
        << whole->text;
}

uint64_t services_now_ms()
{
    return static_cast<uint64_t>(platform::wall_clock_ns() / 1000000);
}

// A run's credential look-up renews a device-code sign-in through the program's renewal and
// fills the sign-in's default address where the tokens name none.
TEST(InstallServices, TheRunsCredentialLookUpRenewsSignInsNearTheirEnd)
{
    install_services();
    const accounts::ProviderSpec* row = accounts::provider_find("xai");
    ASSERT_TRUE(row);
    struct Case {
        const char* name;
        uint64_t expires_in_ms;
        int status;
        std::string key;      // what the run gets
        std::string stored;   // what auth.json holds afterwards
        bool asked;
    };
    const Case cases[] = {
        {"near its end", 30'000, 200, "NEW", "NEW", true},
        {"renewal refused", 30'000, 400, "OLD", "OLD", true},
        {"far from its end", 3'600'000, 200, "OLD", "OLD", false},
    };
    for (const Case& c : cases) {
        test::OAuthHost host({{c.status, R"({"access_token":"NEW","expires_in":600})"}});
        test::OAuthAccount account("xai", {"OLD", "R", services_now_ms() + c.expires_in_ms, "", "", ""});
        const session::RunEnvironment env = session::RunEnvironment::captured(
            {{"QUARNEL_CONFIG_DIR", account.dir.path().string()}, {"XAI_OAUTH_HOST", host.url("")}});
        const auto credential = session::load_account_auth(*row, account.ref, env);
        ASSERT_TRUE(credential) << c.name;
        EXPECT_EQ(credential->key, c.key) << c.name;
        EXPECT_TRUE(credential->signed_in) << c.name;
        EXPECT_EQ(credential->base_url, XAI_DEVICE_ROW.default_base_url) << c.name;
        EXPECT_EQ(account.stored().access, c.stored) << c.name;
        EXPECT_EQ(host.requests().size(), c.asked ? 1u : 0u) << c.name;
    }
}

TEST(InstallServices, DeviceSignInDefaultAddresses)
{
    install_services();
    const std::pair<const char*, std::string> cases[] = {
        {"xai", std::string(XAI_DEVICE_ROW.default_base_url)},
        {"kimi", std::string(KIMI_DEVICE_ROW.default_base_url)},
        {"openai", ""},
        {"nobody", ""},
    };
    for (const auto& [provider, base] : cases)
        EXPECT_EQ(session::device_sign_in_default_base(provider), base) << provider;
}

// The hooks install_services leaves on their default still refuse; none is taken for done.
TEST(InstallServices, TheGatesAutomaticShellFollowsTheShellSetting)
{
    install_services();
    struct ShellSettingClear {
        ~ShellSettingClear() { state::shell_setting_publish(std::nullopt); }
    } clear;
    const agent::AutomaticShellIsPowerShell answer = agent::AUTOMATIC_SHELL_IS_POWERSHELL.get();
    ASSERT_TRUE(answer);
    const quarnel::test::TempDir temp;
    const std::filesystem::path pwsh = temp.path() / "pwsh";
    std::ofstream(pwsh) << "#!/bin/sh\n";
    std::filesystem::permissions(pwsh, std::filesystem::perms::owner_all);
    state::shell_setting_publish(pwsh.string());
    EXPECT_TRUE(answer());
    state::shell_setting_publish("/bin/sh");
    EXPECT_FALSE(answer());
}

TEST(InstallServices, TheUsableAgyAccountsComeFromTheSlotRegistry)
{
    install_services();
    quarnel::test::TempDir dir;
    const std::filesystem::path root = dir / "data" / "quarnel" / "agy-slots";
    std::filesystem::create_directories(root / ".profiles" / "1" / ".gemini" / "antigravity-cli");
    std::filesystem::create_directories(root / ".profiles" / "2");
    std::ofstream(root / "accounts.json")
        << R"({"version":1,"accounts":{"a":{"email":"a@b.c","profile":".profiles/1"},)"
           R"("b":{"email":"b@b.c","profile":".profiles/2"}},"tombstones":[]})";
    std::ofstream(root / ".profiles" / "1" / ".gemini" / "antigravity-cli" / "antigravity-oauth-token")
        << R"({"token":{"access_token":"x","refresh_token":"r","expiry":"2099-01-01T00:00:00Z"},"id_token_email":"a@b.c"})";
    const state::InjectedEnv env(
        state::InjectedEnv::Vars{{"HOME", dir.path().string()}, {"XDG_DATA_HOME", (dir / "data").string()}});
    const Result<session::AgyListing> listing = session::agy_listing(env);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_FALSE(listing->default_usable) << "the person's own agy holds no token here";
    ASSERT_EQ(listing->slots.size(), 2u);
    EXPECT_EQ(listing->slots[0].name, "a");
    EXPECT_TRUE(listing->slots[0].has_token);
    EXPECT_EQ(listing->slots[1].name, "b");
    EXPECT_FALSE(listing->slots[1].has_token);

    // A registry that cannot be read is the reader's error, not an empty list.
    std::ofstream(root / "accounts.json") << R"({"version":2,"accounts":{},"tombstones":[]})";
    const Result<session::AgyListing> broken = session::agy_listing(env);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "invalid agy-cli accounts registry");
}

// The summary of a todo call counts the steps it sends as the todo tool reads them, and a
// job_output call waits only when the job-output tool would take its arguments.
TEST(InstallServices, TheToolSummariesReadTodoListsAndJobOutputWaits)
{
    install_services();
    struct TodoCase {
        std::string arguments;
        std::string summary;
    };
    const TodoCase todos[] = {
        {R"({"items":[{"text":"a","state":"done"},{"text":"b","state":"doing"},{"text":"c"}]})", "1/3 \u00b7 b"},
        {R"({"items":"[{\"text\":\"a\",\"state\":\"in_progress\"}]"})", "0/1 \u00b7 a"},
        {R"({"items":[{"id":4,"state":"doing"}]})", "0/1 \u00b7 #4"},
        {R"({"items":[]})", "clear"},
        {R"({"items":7})", R"({"items":7})"},
    };
    for (const TodoCase& c : todos) {
        std::string out;
        EXPECT_FALSE(agent::tool_call_summary_line("todo", c.arguments, out));
        EXPECT_EQ(out, c.summary) << c.arguments;
    }
    struct WaitCase {
        std::string arguments;
        std::optional<agent::JobOutputWait> wait;
    };
    const WaitCase waits[] = {
        {R"({"id":3,"wait_ms":5000})", agent::JobOutputWait{3, true}},
        {R"({"id":3,"until":"end"})", agent::JobOutputWait{3, true}},
        {R"({"id":3})", agent::JobOutputWait{3, false}},
        {R"({"id":3,"until":"later"})", std::nullopt},
        {R"({"id":3,"wait_ms":900000})", std::nullopt},
    };
    for (const WaitCase& c : waits) {
        std::string out;
        EXPECT_EQ(agent::tool_call_summary_line("job_output", c.arguments, out), c.wait) << c.arguments;
    }
}

// A muse account's models are those of Muse's local catalog files, newest first; without files,
// the built-in rows. An address that is not muse's gets none of them.
TEST(InstallServices, AMuseAccountKnowsTheModelsOfItsCatalogFiles)
{
    install_services();
    quarnel::test::TempDir config;
    std::filesystem::create_directories(config / "muse");
    std::ofstream(config / "muse" / "models.json")
        << R"({"data":[{"id":"muse-old","created":100},{"id":"muse-new","created":200}]})";
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", config.path().string()}});
    const auto names = [](const accounts::KnownModels& known) {
        std::vector<std::string> out;
        for (const accounts::KnownModel& model : known.models)
            out.push_back(model.name);
        return out;
    };
    EXPECT_EQ(names(accounts::account_known_models(env, "muse")), (std::vector<std::string>{"muse-new", "muse-old"}));
    EXPECT_EQ(names(accounts::account_known_models(env, "muse/work")), (std::vector<std::string>{"muse-new", "muse-old"}));
    EXPECT_TRUE(accounts::account_known_models(env, "openai").models.empty());

    quarnel::test::TempDir empty;
    const state::InjectedEnv bare(state::InjectedEnv::Vars{{"XDG_CONFIG_HOME", empty.path().string()},
                                                           {"XDG_DATA_HOME", empty.path().string()},
                                                           {"XDG_CACHE_HOME", empty.path().string()}});
    EXPECT_FALSE(accounts::account_known_models(bare, "muse").models.empty()) << "the built-in rows stand in";
}

// The refresh of the stored Linear sign-ins runs (nothing stored: nothing to renew) instead of
// refusing, both through the hook and through the subcommand router's call.
TEST(InstallServices, TheLinearSignInRefreshRuns)
{
    install_services();
    quarnel::test::TempDir config;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", config.path().string()}});
    const Result<void> hook = session::linear_refresh_signins_installed()(env, accounts::AuthStore{});
    EXPECT_TRUE(hook) << hook.error().message();
    const Result<void> routed = session::linear_refresh_call(env);
    EXPECT_TRUE(routed) << routed.error().message();
}

// The Antigravity store is the person's own agy sign-in: without a home there is none, and
// nothing is asked of the service.
TEST(InstallServices, TheAntigravityStoreIsTheOwnAgySignIn)
{
    install_services();
    const state::InjectedEnv env;
    const Result<session::AntigravityStoreAnswer> answer = session::antigravity_token_load(env);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_FALSE(answer->tokens);
    EXPECT_FALSE(answer->failure);
    EXPECT_FALSE(session::antigravity_auth_reason(env));
}

} // namespace
} // namespace quarnel::cli
