// session/oneshot/turn_report.h: the turn of a one-shot run and everything a person or a parent
// program sees of it besides the answer stream: the attachment lines, the system-prompt line, the
// start-up notices, the notices of retries and switches, the failure and the turn's signature; and
// the exit code it earned. The run's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/journal/signature.h"
#include "agent/connection_result.h"
#include "agent/turn_records.h"
#include "ai/content_block.h"
#include "ai/effort.h"
#include "session/goal/goal_wiring.h"
#include "session/oneshot/goal_options.h"
#include "session/oneshot/oneshot_printer.h"
#include "session/oneshot/prompt/oneshot_prompt.h"
#include "session/oneshot/run_client.h"
#include "session/oneshot_hooks.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

inline constexpr std::string_view TEXT_NEEDS_SIGN_IN = "the account needs a sign-in";

// Exit codes of a one-shot run.
inline constexpr uint8_t ONESHOT_OK = 0;
inline constexpr uint8_t ONESHOT_TURN_FAILED = 1;
inline constexpr uint8_t ONESHOT_NOT_STARTED = 2;
inline constexpr uint8_t ONESHOT_GOAL_NOT_MET = 3;
inline constexpr uint8_t ONESHOT_SIGN_IN = 4;
inline constexpr uint8_t ONESHOT_INTERRUPTED = 130;

// The failure classes that a renewed sign-in may cure, and the class that stops every retry.
inline constexpr uint16_t FAILURE_CLASS_ACCESS_REFUSED = 3;
inline constexpr uint16_t FAILURE_CLASS_SIGN_IN = 6;
inline constexpr uint16_t FAILURE_CLASS_BLOCKED = 8;

using NoticeFn = std::function<void(std::string_view text)>;

// The steps that turn a failed turn into another try. A run brings its own; a turn without any
// gets the default's: the failure classified by the agent's classifier and both steps answering
// "not available yet".
class TurnRecovery {
public:
    virtual ~TurnRecovery() = default;
    virtual Result<uint16_t> classify(const agent::TurnError& error) = 0;
    // Renews the sign-in of the connection and reopens it; true when the turn may be repeated.
    virtual Result<bool> retry_after_sign_in(FallbackPolicy& policy, agent::AgentState& agent,
                                             std::string_view prompt, uint16_t failure_class,
                                             const NoticeFn& notice) = 0;
    // Moves the run to another model or account; true when it did.
    virtual Result<bool> limits_switch(FallbackPolicy& policy, agent::AgentState& agent, std::string_view prompt,
                                       std::string_view failure_text, const NoticeFn& notice) = 0;
    // The account label the run is on after a move: the composite the chain moved into, else the
    // label the process was started on.
    virtual std::optional<std::string> chosen_account_label() const;
    // A new turn begins: its first failure starts the turn's bookkeeping afresh.
    virtual void turn_begin() {}
};
// The steps of a turn that brings none.
std::shared_ptr<TurnRecovery> turn_recovery_default();

// Called before each turn of a run that recovers under a policy: the sign-in renewal, the chain's
// moves and the pairs tried are counted per turn, not per run (a JSON-RPC server or a standing
// goal runs many turns under one policy).
void turn_recovery_begin(TurnRecovery& recovery, FallbackPolicy& policy);

// One step of recovery after a failed turn under a fallback policy: the failure classified (a
// blocked one ends it), a refused key or sign-in renewed once per turn, else the limits switch
// and the fallback chain, each step told through `notice`; the session record follows a move.
// True when the turn may be run again. The one-shot and the JSON-RPC turns share it.
bool turn_recover_step(TurnRecovery& recovery, FallbackPolicy& policy, agent::AgentState& agent, std::string_view prompt,
                       const agent::TurnFailure& failure, const NoticeFn& notice, OneshotSession* session);

// Whether the person's message of the turn is in the history: a failed request put it there, so
// the request after a recovery goes on from the history instead of sending it a second time.
bool turn_message_in_history(agent::AgentState& agent);

// Runs one more request of the turn; the agent loop in a real run, a fake in tests.
using TurnRunner = std::function<agent::TurnResult(agent::AgentState& agent, std::string_view prompt,
                                                   std::vector<ai::ContentBlock> blocks,
                                                   agent::TurnListener& listener)>;

struct OneshotTurn {
    agent::AgentState* agent = nullptr;
    agent::ProviderConnection* connection = nullptr;
    OneshotPrompt prompt;
    bool json = false;
    bool verbose = false;
    OneshotRunState* run = nullptr; // the printer, the totals, the journal
    std::optional<OneshotGoalSetup> goal;
    std::optional<FallbackPolicy>* policy = nullptr;
    ClientFactory factory;
    std::shared_ptr<TurnRecovery> recovery; // none: the default steps
    std::vector<std::string> startup_notices; // written once the turn has ended
    std::string account_text;                  // for the sign-in hint
    std::string model_label;                   // "{model}@{account}" or the model alone
    // The description of the system prompt's make-up; none when it cannot be told.
    std::optional<std::string> system_prompt_line;
    bool stderr_is_console = false;
    TurnRunner runner; // none: the agent loop over `connection`
    // The account label the person selected (a composite's), given to the session record.
    std::optional<std::string> selected_account;

    // The run's directory, where a goal's check runs.
    std::filesystem::path cwd;
    // What a goal's turns take of the session besides: the settings, the subagent runner (the
    // auditor), the helper roles' connections and the account they default to.
    GoalWiringInputs goal_wiring;
    // The goal as the engine left it, for the journal (none: the run pursued no goal).
    std::optional<agent::GoalView> goal_view;
    // Journals the goal as each settled turn left it, with the messages so far (none: the run
    // keeps no journal). The run's end records it once more as it ends.
    std::function<void(const agent::GoalView&)> goal_turn_record;

    // What the run journals after the turn: the failure's text (none: the turn did not fail)
    // and the turn's signature (none for a goal run).
    std::optional<std::string> failure_text;
    std::optional<agent::TurnSignature> signature;
};

// Runs the turn (or the goal) and answers the exit code.
uint8_t oneshot_turn_and_report(OneshotTurn& turn);

// Writes the failure of a turn: the sign-in event and 4 when the message says that the account
// needs a sign-in, else the error line and 1.
uint8_t oneshot_turn_failure_report(OneshotPrinter& output, std::string_view message, std::string_view account);

// The signature of a finished turn: its usage totals, and the requests, calls and newest request
// the run counted.
agent::TurnSignature turn_signature_build(uint64_t elapsed_ms, std::string_view model_label, const ai::Usage& usage,
                                          size_t attachments, std::optional<ai::EffortLevel> effort,
                                          const agent::TurnTotals& counts = {},
                                          const std::optional<ai::Usage>& last_request = std::nullopt);

// JSON: the signature event. Text: "quarnel: {line}" on stderr, only when stderr is a console and
// the turn used tokens.
void oneshot_signature_print(OneshotPrinter& output, const agent::TurnSignature& signature, bool stderr_is_console);

// "{path} (not attached: the path went to the model as text)" per path, and the attachment events.
void oneshot_attachment_notes(OneshotPrinter& output, const OneshotPrompt& prompt, bool verbose);

inline constexpr std::string_view TEXT_TURNS_LEAD = "the limit on turns is spent (";
inline constexpr std::string_view TEXT_TURNS_TAIL =
    "); raise it with the `steps` key in settings.toml (0 \u2014 no limit)";
// The message of a failed turn (English): an exchange's failure as its one line, a spent limit
// on steps as "the limit on turns is spent (N); raise it ...".
std::string turn_error_display(const agent::TurnFailure& failure);

} // namespace quarnel::session
