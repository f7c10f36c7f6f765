// agent/runset_hooks.h: what run set-up hands a session beside its connection: the host that
// resolves accounts into connections, and a provider handle that owns its connection. The handle
// belongs to the thread that uses it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider_connection.h"
#include "agent/session_provider.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "platform/error.h"

namespace quarnel::agent {

// A connection the run set-up resolved, with the account's text form.
struct ResolvedConnection {
    std::unique_ptr<ProviderConnection> connection;
    std::string account_text;
};

// Run set-up's resolution of accounts into connections. Installed by the run set-up; where none
// is installed every answer is "not available yet".
class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;
    // The connection that serves a parsed model reference, or the refusal's line of text.
    virtual Result<ResolvedConnection> model_ref_connection(const state::ModelRef& reference) = 0;
    // The account's connection, with an endpoint override when one is given.
    virtual Result<std::unique_ptr<ProviderConnection>>
    account_connection_build(const state::AccountAddress& account, const std::optional<std::string>& endpoint_override) = 0;
};

// A SessionProvider that owns its connection.
class OwnedSessionProvider final : public SessionProvider {
public:
    explicit OwnedSessionProvider(std::unique_ptr<ProviderConnection> connection);

    ProviderConnection& connection() { return *m_connection; }

    ai::WireDialect wire_dialect() override { return m_view.wire_dialect(); }
    std::optional<std::string> preflight() override { return m_view.preflight(); }
    std::optional<ConnectionCapabilities> model_capabilities(std::string_view model) override
    {
        return m_view.model_capabilities(model);
    }
    void apply_request_options(const ai::RequestControls& options) override { m_view.apply_request_options(options); }
    std::optional<std::string> send_request(std::string_view body, TimeLimit silence_limit,
                                            const ChunkSink& sink) override
    {
        return m_view.send_request(body, silence_limit, sink);
    }
    std::optional<std::string> lead_turn(const RequestParts& request, ai::StreamEventSink events) override
    {
        return m_view.lead_turn(request, std::move(events));
    }
    void set_cancel_flag(const ai::http::SharedFlag& flag) override { m_view.set_cancel_flag(flag); }
    void reserved_hook(uint64_t value) override { m_view.reserved_hook(value); }
    void warm_up() override { m_view.warm_up(); }
    void set_response_head_limit(TimeLimit limit) override { m_view.set_response_head_limit(limit); }
    std::optional<std::string> swap_text(std::optional<std::string> text) override
    {
        return m_view.swap_text(std::move(text));
    }
    uint64_t reserved_count() override { return m_view.reserved_count(); }

private:
    std::unique_ptr<ProviderConnection> m_connection;
    ConnectionSessionProvider m_view;
};

} // namespace quarnel::agent
