// session/worker/advice_notes.h: another model's advice for the working model: the advisor and
// council jobs that ask for it, the notes the worker holds for the next turn (handed to the agent
// when a turn starts and taken back when it ends), and the request numbers that tell an answer of
// this conversation from one of an earlier conversation. The worker's thread; the council runs on
// a thread of its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_state.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

inline constexpr std::string_view ADVICE_TAKEN_OFF = "taken off";
inline constexpr std::string_view COUNCIL_LABEL = "council";
inline constexpr std::string_view TEXT_ADVICE_PREVIOUS = "advice for the previous conversation: not passed to the model";
inline constexpr std::string_view TEXT_COUNCIL_DID_NOT_SIT = "the council did not sit: {}";
// The progress of a council travels as a job usage report of this kind.
inline constexpr uint8_t JOB_USAGE_COUNCIL_TEXT = 2;

// Shared with the UI: the person took off every advice request up to this one (Esc at rest); a
// later request is not touched, so nothing needs clearing.
struct AdviceState {
    std::atomic<uint32_t> taken_off_through{0};
};
inline bool advice_taken_off(const std::shared_ptr<AdviceState>& advice, uint32_t request)
{
    return advice && request <= advice->taken_off_through.load();
}

struct AdviceBook {
    uint32_t latest_request = 0; // only raised
    uint32_t mark = 0;           // requests up to it belong to an earlier conversation
    // Notes for the next turn, oldest first.
    std::vector<std::string> pending;
};

// What the advisor runner is handed; it answers later with its own AdvisorAnswer.
struct AdvisorStart {
    uint32_t request = 0;
    std::string question;
    std::string prompt;
    std::string label;
    AppEventSender app;
    std::shared_ptr<AdviceState> advice;
    uint8_t flags = 0;
};
// Starts an advisor request; the error text when it cannot.
using AdvisorStarter = std::function<std::expected<void, std::string>(AdvisorStart start)>;

// What a council sitting is given, and the service that holds the sitting (one at a time).
struct CouncilArgs {
    std::optional<std::string> account;
    std::string question;
    std::vector<std::string> members;
    std::string model;
    std::array<uint64_t, 3> settings{};
};
class CouncilService {
public:
    virtual ~CouncilService() = default;
    // The report, or why the council did not sit; `cancelled` is polled, `progress` may be called
    // any number of times.
    virtual std::expected<std::string, std::string> run(const CouncilArgs& args, const std::function<bool()>& cancelled,
                                                        const std::function<void(std::string)>& progress) = 0;
};
struct SharedCouncil {
    std::mutex lock;
    std::unique_ptr<CouncilService> service;
};

// The parts of the worker the advice jobs use; an absent runner or council says it is not
// available yet.
struct AdviceContext {
    AppEventSender app;
    AdviceBook& book;
    std::shared_ptr<AdviceState> advice;
    AdvisorStarter advisor;
    std::shared_ptr<SharedCouncil> council;
    std::array<uint64_t, 3> council_settings{};
};

// A request was asked: the latest number is raised to it.
void advice_request_seen(AdviceBook& book, uint32_t request);
// A new or resumed conversation: the notes go and every answer asked for until now belongs to the
// old one.
void advice_new_conversation(AdviceBook& book);

// The three-line note the model reads.
std::string advice_note_text(std::string_view label, std::string_view question, std::string_view answer);
// The advisor's prompt: the conversation as the advice transcript gives it (when there is any) and
// the question.
std::string advisor_prompt(std::string_view conversation, std::string_view question);

// The advice goes with the model's next turn, unless it answers a request of an earlier
// conversation: then the notice that says so.
std::optional<std::string> advice_to_model(AdviceBook& book, uint32_t request, std::string_view label,
                                           std::string_view question, std::string_view answer);

// Before a turn's first request: the notes that are not blank go to the agent, in order.
void advice_turn_start(AdviceBook& book, agent::AgentState& agent);
// After a turn, whether it ran or not: what the agent did not send goes back in front.
void advice_turn_end(AdviceBook& book, agent::AgentState& agent);

// The advisor and council jobs; true when the UI side is gone.
bool advisor_job(AdviceContext& context, const agent::AgentState& agent, uint32_t request, std::string question,
                 std::string label, uint8_t flags);
bool council_job(AdviceContext& context, const agent::AgentState& agent, uint32_t request, std::string question,
                 std::vector<std::string> members);

// The council thread's body: the sitting under the service's lock, its progress posted as it
// comes, then the answer. Exposed for the tests.
void council_sitting(AppEventSender app, std::shared_ptr<SharedCouncil> council, std::shared_ptr<AdviceState> advice,
                     CouncilArgs args, uint32_t request);

} // namespace quarnel::session
