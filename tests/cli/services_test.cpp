// install_services: the hooks with an implementation in the program are installed, and the ones
// whose implementation is not built still answer "not available yet".
#include "cli/services.h"

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/known_models.h"
#include "cli/login/linear_sign_in.h"
#include "cli/login/sign_in_flows.h"
#include "session/side_closures.h"
#include "state/env_source.h"

#include <gtest/gtest.h>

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

// The hooks install_services leaves on their default still refuse; none is taken for done.
TEST(InstallServices, HooksWithoutAnImplementationStayNotAvailable)
{
    install_services();
    const state::InjectedEnv env;
    struct Case {
        std::string hook;
        std::optional<Error> error;
    };
    auto error_of = [](const auto& result) -> std::optional<Error> {
        if (result)
            return std::nullopt;
        return result.error();
    };
    const Case cases[] = {
        {"goal audit", error_of(session::goal_audit_run_installed()())},
        {"linear refresh", error_of(session::linear_refresh_signins_installed()(env, accounts::AuthStore{}))},
        {"muse models", error_of(accounts::known_model_readers().muse_models_list(env))},
        {"codex profile home", error_of(accounts::known_model_readers().codex_profile_home(env, "a"))},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.error) << c.hook;
        EXPECT_EQ(c.error->kind(), ErrorKind::NotAvailable) << c.hook;
    }
}

} // namespace
} // namespace quarnel::cli
