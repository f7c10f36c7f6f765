/*
 * Gives the payload of a turn event its copy, move and destruction, builds and reads events, folds
 * exchanges into a run's outcome, and keeps learned limits in a vector the caller owns. For the
 * limits, learned_limit_key makes the key, and recording and lookup then match key and kind
 * together.
 */
#include "agent/turn_records.h"

#include "agent/turn_event.h"

#include "state/models/model_ref.h"

namespace quarnel::agent {

TurnEventPayload::TurnEventPayload(const TurnEventPayload& other) = default;
TurnEventPayload::TurnEventPayload(TurnEventPayload&& other) noexcept = default;
TurnEventPayload& TurnEventPayload::operator=(const TurnEventPayload& other) = default;
TurnEventPayload& TurnEventPayload::operator=(TurnEventPayload&& other) noexcept = default;
TurnEventPayload::~TurnEventPayload() = default;

TurnEvent TurnEvent::step_end(const ai::Usage& usage, uint8_t stop_reason)
{
    const TurnEventKind kind = usage.cost ? TurnEventKind::StepEndCosted : TurnEventKind::StepEnd;
    return {kind, StepEndPayload{usage, stop_reason}};
}

// Chosen by payload type, not by kind, so a PersonMessage event yields its text too. A status text
// is owned by the event, so the view must not outlive it.
std::string_view TurnEvent::text_view() const
{
    if (const auto* piece = std::get_if<TextPayload>(&payload))
        return piece->text;
    if (const auto* status = std::get_if<StatusPayload>(&payload))
        return status->text;
    return {};
}

void turn_outcome_add_exchange(TurnOutcome& outcome, const TurnAnswer& answer)
{
    ai::usage_add(outcome.usage, answer.usage);
    outcome.stop_reason = answer.stop_reason;
}

std::string learned_limit_key(std::string_view model, std::string_view account)
{
    // With model "m@a", account "b" gives "m@b" and an empty account gives "m@a"; "m" with no
    // account stays "m".
    const state::ModelRefSplit split = state::model_ref_split(model);
    // The session's account wins over one the model name carries.
    if (account.empty())
        account = split.account;
    std::string key(split.name);
    if (!account.empty()) {
        key += '@';
        key += account;
    }
    return key;
}

// The pointer refers into the vector, so a later learned_limit_record that appends can invalidate
// it.
const LearnedLimit* learned_limit_find(const std::vector<LearnedLimit>& limits, std::string_view key,
                                       LearnedLimitKind kind)
{
    for (const LearnedLimit& limit : limits)
        if (limit.kind == kind && limit.key == key)
            return &limit;
    return nullptr;
}

void learned_limit_record(std::vector<LearnedLimit>& limits, std::string_view key, LearnedLimitKind kind,
                          uint32_t value)
{
    for (LearnedLimit& limit : limits)
        if (limit.kind == kind && limit.key == key) {
            limit.value = value;
            return;
        }
    limits.push_back({std::string(key), kind, value});
}

} // namespace quarnel::agent
