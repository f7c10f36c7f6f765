#include "cli/login/sign_in_flows.h"

#include "core/lang/lang.h"

namespace quarnel::cli {

namespace {

LinearSignInFlows defaults()
{
    LinearSignInFlows flows;
    flows.browser_sign_in = [](const AccountCommandArgs&, const core::EnvSource&, OutputSink& out, bool) {
        out.write_all("quarnel: " + Error::not_available("the Linear browser sign-in").message() + "\n");
        out.flush();
        return 1;
    };
    flows.viewer_describe = [](std::string_view, const core::EnvSource&) -> Result<std::string> {
        return std::unexpected(Error::not_available("the Linear account check"));
    };
    return flows;
}

LinearSignInFlows& installed()
{
    static LinearSignInFlows flows = defaults();
    return flows;
}

} // namespace

void linear_sign_in_flows_install(LinearSignInFlows flows)
{
    LinearSignInFlows fallback = defaults();
    LinearSignInFlows& target = installed();
    target.browser_sign_in = flows.browser_sign_in ? std::move(flows.browser_sign_in) : std::move(fallback.browser_sign_in);
    target.viewer_describe = flows.viewer_describe ? std::move(flows.viewer_describe) : std::move(fallback.viewer_describe);
}

const LinearSignInFlows& linear_sign_in_flows() { return installed(); }

} // namespace quarnel::cli
