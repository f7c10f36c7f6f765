/*
 * Gives an Antigravity exchange that failed with "model not available" a second chance. The
 * failure is classed by the installed classifier, any running catalog refresh is waited for, the
 * catalog is refreshed and the model resolved anew. The request is worth repeating only if the
 * catalog then lists the model. A switch in the agent's observations keeps this from happening
 * again while it is set.
 */
#include "agent/exchange/antigravity_recheck.h"

#include "agent/provider_connection.h"
#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/model_resolve.h"
#include "agent/run/loop_opening.h"
#include "agent/run/run_state.h"
#include "state/lang/lang.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace quarnel::agent {

namespace {

std::atomic<FailureClassifier> g_classifier{nullptr};

bool stop_raised(const AgentState& agent) { return agent.stop && agent.stop->load(); }

// A refresh already running holds the refresher: wait for it to finish (a raised stop flag ends
// the wait), then take it back.
void refresh_worker_join(AgentState& agent, ProviderConnection& connection)
{
    // Polls the worker every 20 ms, so a raised stop flag is noticed within about that time. The
    // step after the loop runs in either case.
    LoopRunState& run = agent_turn_scratch(agent).run;
    if (run.catalog_refresh_worker && run.catalog_refresh_worker->cell)
        while (!run.catalog_refresh_worker->cell->done.load(std::memory_order_acquire) && !stop_raised(agent))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    catalog_refresh_step(agent, connection, false);
}

} // namespace

void failure_classifier_install(FailureClassifier classifier) { g_classifier.store(classifier); }

Result<uint16_t> provider_failure_class(const TurnError& error)
{
    // Loaded once, so the pointer that is tested is the one that is called. Until one is installed
    // the error makes antigravity_model_recheck decline.
    const FailureClassifier classifier = g_classifier.load();
    if (!classifier)
        return std::unexpected(Error::not_available("provider failure classes"));
    return classifier(error);
}

bool connection_catalog_changed(HttpProvider&) { return false; }

bool antigravity_model_recheck(const ExchangeResult& result, AgentState& agent, ProviderConnection& connection,
                               ai::WireDialect dialect, TurnListener& listener)
{
    ExchangeSwitches& switches = agent.observations.switches;
    // `result` is true for an exchange that succeeded, so past this line result.error() may be
    // read.
    if (result || switches.antigravity_recheck_done || account_provider(agent.account_text) != "antigravity")
        return false;
    const Result<uint16_t> failure_class = provider_failure_class(result.error());
    if (!failure_class || *failure_class != FAILURE_CLASS_MODEL_UNAVAILABLE)
        return false;
    // Set before the work starts: a refresh or resolution that fails uses up the one attempt too.
    switches.antigravity_recheck_done = true;

    refresh_worker_join(agent, connection);
    LoopRunState& run = agent_turn_scratch(agent).run;
    // The limits are marked as not done only when the refresher returns true, as they may rest on
    // the old catalog.
    if (run.catalog_refresher && *run.catalog_refresher && (*run.catalog_refresher)(agent.account_text))
        agent.model_limits_done = false;
    auto* http = std::get_if<HttpProvider>(&connection.kind);
    const bool passed_on = http && connection_catalog_changed(*http);

    // Read before the model is resolved again, which may change the request's capabilities. The
    // notice below is for an effort word that was absent before and is present now.
    const bool effort_before = agent.observations.request && agent.observations.request->effort_word;
    agent.observations.second_resolution.reset();
    const ResolveResult<void> resolved = agent_resolve_model(agent, connection, dialect);
    if (!resolved || !agent.observations.identity)
        return passed_on;
    // Resolving the model is not enough: without an HTTP connection, or without a lookup that
    // finds the model for this account, the failure goes on.
    if (!http || !run.catalog_lists_model ||
        !run.catalog_lists_model(agent.account_text, agent.observations.identity->model))
        return false;
    const RequestCapability* now = agent.observations.request ? &*agent.observations.request : nullptr;
    if (now && now->effort_word && !effort_before)
        listener.on_event(TurnEvent::status(state::translate_filled(TEXT_EFFORT_SENT_AFTER_ALL, {*now->effort_word})));
    return true;
}

} // namespace quarnel::agent
