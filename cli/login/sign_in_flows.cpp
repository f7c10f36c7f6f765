// cli/login/sign_in_flows.cpp: the installed Linear flows (the real ones unless a test swaps them).
#include "cli/login/sign_in_flows.h"

#include "cli/login/linear_sign_in.h"

namespace quarnel::cli {

namespace {

LinearSignInFlows defaults()
{
    LinearSignInFlows flows;
    flows.browser_sign_in = linear_browser_sign_in;
    flows.viewer_describe = linear_viewer_describe;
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
