// session/run/request_account.cpp: a UI request's account, resolved through run set-up.
#include "session/run/request_account.h"

#include "accounts/credentials/endpoint_names.h"

namespace quarnel::session {

namespace {

class UnavailableRunAccountHost final : public RunAccountHost {
public:
    Result<state::AccountAddress> run_account_for_request(const Invocation&, const RequestContext&) override
    {
        return std::unexpected(Error::not_available("resolving a request's account"));
    }
    Result<agent::ResolvedConnection> model_ref_connection(const state::ModelRef& reference) override
    {
        return m_core->model_ref_connection(reference);
    }
    Result<std::unique_ptr<agent::ProviderConnection>>
    account_connection_build(const state::AccountAddress& account, const std::optional<std::string>& over) override
    {
        return m_core->account_connection_build(account, over);
    }

private:
    // Both connection calls go through this pointer without a check, so it is filled where it is
    // declared and must stay non-null; their answers are whatever the agent layer's unavailable
    // host gives, while the account question is refused here directly.
    std::shared_ptr<agent::ConnectionHost> m_core = agent::connection_host_unavailable();
};

} // namespace

std::shared_ptr<RunAccountHost> run_account_host_unavailable()
{
    return std::make_shared<UnavailableRunAccountHost>();
}

// The account comes first because both later steps depend on it; when the host cannot name one,
// QUARNEL_TRY returns that error and no connection is built.
Result<std::unique_ptr<agent::ProviderConnection>> run_account_resolve(RunAccountHost& host, const RequestContext& context,
                                                                      const Invocation& invocation)
{
    const state::AccountAddress account = QUARNEL_TRY(host.run_account_for_request(invocation, context));
    // Both the started account and the one just resolved are passed, so the override can be
    // decided by comparing them; an empty result goes on to the host unchanged.
    const std::optional<std::string> endpoint =
        accounts::run_endpoint_override(context.started, account, invocation.url, context.env);
    return host.account_connection_build(account, endpoint);
}

} // namespace quarnel::session
