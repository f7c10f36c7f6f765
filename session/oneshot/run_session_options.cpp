/*
 * Connects a run's permission state to the models it may ask: the session's own model, and the
 * checker with the other side models. `apply_run_session_options` installs the side models and the
 * checker's connector first, then publishes a handle over the run's connection, and in auto mode
 * opens the checker's connection last. The handle looks its connection up again at each call
 * instead of holding a fixed provider. `run_client_role_connect` supplies a connect callback that
 * follows the run's recorded answers or address override.
 */
#include "session/oneshot/run_session_options.h"

#include "agent/permissions/model_slots.h"
#include "agent/permissions/state_writers.h"
#include "agent/session_provider.h"

#include <functional>
#include <utility>

namespace quarnel::session {

namespace {

// The session's own model handle over the connection `current` answers at each request, or over
// no provider at hand while it answers none.
class CurrentConnectionProvider final : public agent::SessionProvider {
    // Declared ahead of the overrides, which deduce their results from it.
    template <class Call>
    auto with_view(Call call)
    {
        // The connection is asked for anew at each call and the view lives just for that call, so
        // a change in what `m_current` answers takes effect with the next call, and nothing here
        // keeps an old pointer.
        if (agent::ProviderConnection* connection = m_current()) {
            agent::ConnectionSessionProvider view(*connection);
            return call(view);
        }
        // With no connection the call still goes through, answered by the null provider, so the
        // overrides need no null check. Both branches pass a `SessionProvider&`, which gives them
        // the same deduced return type.
        agent::NullSessionProvider none;
        return call(none);
    }

    // Answers a borrowed pointer, or null; whoever builds the callable must see to it that the
    // connection outlives the call.
    std::function<agent::ProviderConnection*()> m_current;

public:
    explicit CurrentConnectionProvider(std::function<agent::ProviderConnection*()> current)
        : m_current(std::move(current))
    {
    }

    ai::WireDialect wire_dialect() override
    {
        return with_view([](SessionProvider& view) { return view.wire_dialect(); });
    }
    std::optional<std::string> preflight() override
    {
        return with_view([](SessionProvider& view) { return view.preflight(); });
    }
    std::optional<agent::ConnectionCapabilities> model_capabilities(std::string_view model) override
    {
        return with_view([model](SessionProvider& view) { return view.model_capabilities(model); });
    }
    void apply_request_options(const ai::RequestControls& options) override
    {
        with_view([&options](SessionProvider& view) { view.apply_request_options(options); });
    }
    std::optional<std::string> send_request(std::string_view body, agent::TimeLimit silence_limit,
                                            const agent::ChunkSink& sink) override
    {
        return with_view([&](SessionProvider& view) { return view.send_request(body, silence_limit, sink); });
    }
    std::optional<std::string> lead_turn(const agent::RequestParts& request, ai::StreamEventSink events) override
    {
        // Moving `events` out is sound because `with_view` runs the callable exactly once, on one
        // of its two branches.
        return with_view([&](SessionProvider& view) { return view.lead_turn(request, std::move(events)); });
    }
    void set_cancel_flag(const ai::http::SharedFlag& flag) override
    {
        with_view([&flag](SessionProvider& view) { view.set_cancel_flag(flag); });
    }
    void reserved_hook(uint64_t value) override
    {
        with_view([value](SessionProvider& view) { view.reserved_hook(value); });
    }
    void warm_up() override
    {
        with_view([](SessionProvider& view) { view.warm_up(); });
    }
    void set_response_head_limit(agent::TimeLimit limit) override
    {
        with_view([limit](SessionProvider& view) { view.set_response_head_limit(limit); });
    }
    std::optional<std::string> swap_text(std::optional<std::string> text) override
    {
        return with_view([&text](SessionProvider& view) { return view.swap_text(std::move(text)); });
    }
    uint64_t reserved_count() override
    {
        return with_view([](SessionProvider& view) { return view.reserved_count(); });
    }
};

} // namespace

std::shared_ptr<agent::SessionProvider> session_model_handle(std::function<agent::ProviderConnection*()> current)
{
    return std::make_shared<CurrentConnectionProvider>(std::move(current));
}

agent::CheckerConnector checker_connector_over(ConnectCallback connect, state::AccountAddress default_account)
{
    TextConnect text = text_connect_via(std::move(connect));
    // The default account is turned into text once and kept in the closure, so each reference the
    // checker asks for is resolved against the same account, even after `default_account` itself
    // is gone.
    return [text = std::move(text), account = state::account_address_text(default_account)](
               std::string_view reference) -> std::expected<agent::OpenModelSession, std::string> {
        Result<TextConnection> built = text(reference, account);
        // The checker's interface carries plain text as its error, so just the message is passed
        // on.
        if (!built)
            return std::unexpected(built.error().message());
        return agent::OpenModelSession{std::move(built->model), std::move(built->account_label),
                                       std::shared_ptr<agent::SessionProvider>(std::move(built->handle))};
    };
}

ConnectCallback run_client_role_connect(const RunClient& client, std::shared_ptr<const state::EnvSource> env,
                                        const state::AccountAddress& run_account)
{
    // Recorded answers come first: a replayed run gets its side models from the recording too, and
    // the address override is not looked at.
    if (client.connection)
        if (const auto* recorded = std::get_if<agent::RecordedAnswers>(&client.connection->kind))
            return recorded_connect(*recorded);
    std::optional<AddressOverride> address_override;
    // Both parts are needed. `run_provider_client_open` fills `provider_text` just when the target
    // allows a custom address, so a base URL alone changes nothing here. An empty `--url` still
    // counts as given, since the test is for presence and not for length.
    if (client.base_url && client.provider_text)
        address_override = AddressOverride{run_account, *client.base_url};
    return run_client_connect(std::move(env), std::move(address_override), false);
}

void side_models_install(agent::PermitSession& permit, const state::Settings& settings, ConnectCallback connect,
                         const state::AccountAddress& run_account)
{
    agent::permit_apply_side_models(permit, settings);
    // The connector lives outside `permit`; an empty callback leaves in place whatever was set
    // before.
    if (connect)
        agent::CHECKER_CONNECTOR.set(checker_connector_over(std::move(connect), run_account));
}

void apply_run_session_options(agent::PermitSession* permit, const state::Settings& settings, const RunClient& client,
                               ConnectCallback connect, const state::AccountAddress& run_account)
{
    if (!permit)
        return;
    // Must come before the checker slot is read below, because the settings' side models are
    // applied to `permit` here.
    side_models_install(*permit, settings, std::move(connect), run_account);
    if (client.connection) {
        // The lambda holds its own share of the connection, so the pointer it answers stays valid
        // for as long as the handle lives, even after `client` is gone.
        permit->model_slots.session_model = session_model_handle([connection = client.connection] { return connection.get(); });
        // Published after the session model is set, so that the published slots include it.
        agent::model_slots_publish(*permit);
    }
    // In auto mode the assigned checker's connection is opened ahead of the first batch; a
    // failure is told by the batch that needs the checker.
    const agent::ModelSlot& checker = permit->model_slots[agent::ModelRole::Checker];
    // An absent or empty reference means no checker is assigned, and nothing is opened early.
    if (permit->shared->mode->effective() == state::PermissionMode::Auto && checker.reference &&
        !checker.reference->empty())
        (void)agent::checker_open_connection(checker);
}

} // namespace quarnel::session
