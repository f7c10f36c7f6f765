// agent/runset_hooks.h: what run set-up hands a session beside its connection: a model
// reference opened into a provider handle that owns its connection, the MCP restart hook and the
// replacement of the session's shared callback. The handle belongs to the thread that uses it;
// the callback slot may be replaced from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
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

// The host of a program whose run set-up is not built.
std::shared_ptr<ConnectionHost> connection_host_unavailable();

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

struct OpenedModelRef {
    std::unique_ptr<OwnedSessionProvider> provider;
    std::string account_text;
};

// Parses the reference and has the host resolve it; a parse failure or the host's refusal comes
// back as its line of text.
Result<OpenedModelRef> model_ref_open(ConnectionHost& host, std::string_view reference);

// The MCP hub's restart of all its servers (no name) or of one; installed by the hub.
class McpRestarter {
public:
    virtual ~McpRestarter() = default;
    virtual Result<void> restart(const std::optional<std::string>& server) = 0;
};

using McpRestartHook = std::function<Result<void>(const std::optional<std::string>& server)>;

// The hook the session's tools call to restart MCP servers: forwarded to the hub; without a hub
// the answer is "not available yet".
McpRestartHook mcp_restart_hook(std::shared_ptr<McpRestarter> hub);

// The session's shared callback, boxed, behind the slot's mutex.
using SessionCallback = std::function<void(std::string_view)>;

struct SessionCallbackSlot {
    std::mutex lock;
    std::unique_ptr<SessionCallback> callback;
};

// Puts the new callback in the slot; the one held before is dropped only after the new one is in
// place and the slot's mutex is released, so a callback whose end reaches the slot cannot
// deadlock.
void session_callback_replace(SessionCallbackSlot& slot, std::unique_ptr<SessionCallback> callback);

// Calls the slot's callback, when there is one, under the slot's mutex.
void session_callback_call(SessionCallbackSlot& slot, std::string_view text);

} // namespace quarnel::agent
