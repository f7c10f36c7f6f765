// agent/permissions/checker_batch.h: the auto mode's pass that sends the calls no rule, guard or
// memory settled to the checker model in groups of at most eight and turns each answer into a
// verdict; runs on the executor's thread or a worker of its own, with the session lent to it.
#pragma once

#include "agent/permissions/decide.h"
#include "agent/permissions/checker_domain.h"
#include "platform/installed.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quarnel::agent {

class SessionProvider; // agent/session_provider.h

// The turn's context the executor hands over: the session's model name, the conversation's texts
// the checker may read and two further texts of the turn.
struct CheckerTurnContext {
    std::string model_name;
    std::vector<std::string> messages;
    std::string first_extra;
    std::string second_extra;
};

// One call sent to the checker, with where it lands.
struct CheckerCall {
    ToolCall call;
    std::optional<std::filesystem::path> location;     // the call's resolved location
    std::optional<std::filesystem::path> touched_path; // only when it differs from the named path
};

// What the judge is told besides the calls.
struct CheckerJudgeContext {
    std::filesystem::path working_dir;
    const CheckerTurnContext* turn = nullptr;
    state::PermissionMode mode = state::PermissionMode::Auto;
    uint8_t unchecked_domains = 0;
    bool judge_flag = false;
};

// The judge's answer for one call of a group.
struct CheckerAnswer {
    enum class Kind : uint8_t { Verdict, NoVerdict, EndOfAnswers };
    Kind kind = Kind::NoVerdict;
    bool allowed = false;
    std::string reason;
};

struct CheckerReply {
    std::vector<CheckerAnswer> answers; // in the order of the group's calls
    ai::Usage usage;
};

// The checker model exchange: one request for a group of at most 8 calls; an error text when
// the request failed or its answer could not be read. Installed by the layer that talks to the
// models; until then every request answers "the checker exchange is not available yet".
struct CheckerJudge {
    std::function<std::expected<CheckerReply, std::string>(const ModelSlot& checker, std::span<const CheckerCall> calls,
                                                           const CheckerJudgeContext& context,
                                                           const std::shared_ptr<SessionProvider>& session_model)>
        judge_calls;
    // The CHECKER_DOMAINS index (0 exfiltration .. 7 scope) a refusal reason names, or none.
    std::function<std::optional<uint8_t>(std::string_view reason)> reason_domain;
};
extern platform::Installed<CheckerJudge> CHECKER_JUDGE;

inline constexpr size_t CHECKER_GROUP_MAX = 8;

// Replaces the Check verdicts by the checker's; returns the usage of the batch's requests.
CheckerUsage permit_check_batch(PermitSession& session, std::span<const ToolCall> calls,
                                std::span<GateVerdict> verdicts, const CheckerTurnContext& turn);

// The keys of the domains whose bit is set in `mask`, in table order; `first_row` is the index
// in CHECKER_DOMAINS of bit 0.
std::vector<std::string_view> checker_domain_keys_of_mask(std::span<const CheckerDomain> rows, size_t first_row,
                                                          uint8_t mask);

} // namespace quarnel::agent
