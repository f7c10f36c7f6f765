// session/run/connect/run_connection.cpp: a run target's connection.
#include "session/run/connect/run_connection.h"

namespace quarnel::session {

Result<RunConnection> require_run_model(const Invocation&, const RunTarget&, RunEnvironment&)
{
    return std::unexpected(Error::not_available("the run's connection"));
}

Result<RunConnection> run_connection_for_target(const RunTarget&, RunEnvironment&, const std::optional<std::string>&)
{
    return std::unexpected(Error::not_available("the run's connection"));
}

Result<RunConnection> agy_connection_build(RunEnvironment&, const RunTarget&)
{
    return std::unexpected(Error::not_available("the agy-cli delegate"));
}

bool signed_out_list_has(std::string_view label, std::string_view list)
{
    for (;;) {
        const size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line == label)
            return true;
        if (end == std::string_view::npos)
            return false;
        list.remove_prefix(end + 1);
    }
}

std::vector<std::pair<std::string, std::optional<std::string>>> agy_slot_env_merge(const AgySlotEnv& slot)
{
    std::vector<std::pair<std::string, std::optional<std::string>>> merged;
    merged.reserve(slot.set.size() + slot.remove.size());
    for (const auto& [name, value] : slot.set)
        merged.emplace_back(name, value);
    for (const std::string& name : slot.remove)
        merged.emplace_back(name, std::nullopt);
    return merged;
}

agent::ProviderConnection provider_connection_from(RunConnection connection)
{
    struct Into {
        agent::ProviderConnection operator()(HttpConnection&& http) const
        {
            agent::HttpProvider provider;
            provider.config = std::move(http.config);
            return {std::move(provider)};
        }
        // The bridge and the delegate are installed by their own subsystems; until then their
        // sends answer that they are not available.
        agent::ProviderConnection operator()(ClaudeBridgeConnection&&) const { return {agent::ClaudeCode{}}; }
        agent::ProviderConnection operator()(AgyDelegateConnection&&) const { return {agent::AgyCli{}}; }
        agent::ProviderConnection operator()(agent::RecordedAnswers&& answers) const { return {std::move(answers)}; }
    };
    return std::visit(Into{}, std::move(connection));
}

} // namespace quarnel::session
