#include "agent/exchange/interactions_turn.h"

#include "agent/provider_connection.h"
#include "ai/stream/repetition.h"
#include "json/writer.h"
#include "text/hex.h"

#include <algorithm>
#include <variant>

namespace quarnel::agent {

namespace {

constexpr size_t SHRINK_ABOVE = 1024 * 1024;
constexpr size_t SHRINK_TO = 64 * 1024;

void buffer_clear(std::string& buffer)
{
    buffer.clear();
    if (buffer.capacity() > SHRINK_ABOVE) {
        buffer.shrink_to_fit();
        buffer.reserve(SHRINK_TO);
    }
}

bool history_has_call(std::span<const ai::ChatMessage> history, std::string_view id)
{
    for (const ai::ChatMessage& message : history)
        for (const ai::ContentBlock& block : message.blocks)
            if (const auto* use = std::get_if<ai::ToolUseBlock>(&block); use && use->id == id)
                return true;
    return false;
}

} // namespace

std::string interactions_connection_identity(const AgentState& agent, const ProviderConnection& connection)
{
    if (!std::holds_alternative<HttpProvider>(connection.kind) || !agent.observations.identity)
        return {};
    const CapabilityScope& scope = *agent.observations.identity;
    std::string out;
    text::hex_append(out, scope.identity_a);
    text::hex_append(out, scope.identity_b);
    text::hex_append(out, scope.identity_c);
    return out;
}

ai::InteractionsStore previous_interaction_take(std::optional<PreviousInteraction>& previous, std::string_view identity)
{
    if (identity.empty()) {
        previous.reset();
        return ai::InteractionsStore::No;
    }
    if (!previous || previous->connection_identity != identity) {
        previous.emplace();
        previous->connection_identity = std::string(identity);
    }
    return ai::InteractionsStore::Yes;
}

void previous_interaction_drop(std::optional<PreviousInteraction>& previous) { previous.reset(); }

std::optional<std::string_view> interactions_stream_check(const ai::TurnStreamState& state, bool degenerate,
                                                          const ai::InteractionsStreamState& decoded,
                                                          std::span<const std::string> offered_tools,
                                                          std::span<const ai::ChatMessage> history)
{
    bool looping = degenerate;
    for (const ai::StreamBlock& block : state.blocks)
        if ((block.kind == ai::StreamBlockKind::Text || block.kind == ai::StreamBlockKind::Thinking)
            && ai::stream_detect_repetition_loop(block.text).found)
            looping = true;
    if (state.stop_reason == ai::STOP_REASON_NONE || decoded.stop_reason == ai::STOP_REASON_NONE || looping)
        return TEXT_INTERACTIONS_UNCONFIRMED;
    for (const ai::InteractionsStep& step : decoded.steps) {
        if (step.kind != ai::InteractionsStepKind::FunctionCall)
            continue;
        if (!step.call)
            return ai::INTERACTIONS_INVALID;
        const bool offered =
            std::find(offered_tools.begin(), offered_tools.end(), step.call->name) != offered_tools.end();
        if (!offered || history_has_call(history, step.call->id))
            return ai::INTERACTIONS_INVALID;
    }
    return std::nullopt;
}

void interactions_commit(PreviousInteraction& previous, std::string interaction_id,
                         std::span<const ai::ChatMessage> history, const ai::ChatMessage& answer)
{
    std::vector<ai::ChatMessage> covered(history.begin(), history.end());
    if (!answer.blocks.empty())
        covered.push_back(answer);
    buffer_clear(previous.covered_input);
    json::JsonWriter w;
    w.buffer = std::move(previous.covered_input);
    ai::gemini_interactions_input_write(w, covered, 0);
    previous.covered_input = std::move(w.buffer);
    previous.covered_messages = covered.size();
    previous.new_interaction_id = interaction_id;
    previous.interaction_id = std::move(interaction_id);
}

} // namespace quarnel::agent
