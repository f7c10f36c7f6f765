// agent/permissions/checker_exchange.h: the checker model's exchange for one group of calls: who
// answers (the assigned checker's open session, else the session's own model), one request with
// the instruction text and the state document, one streamed answer read into per-call verdicts.
// Runs on the thread that judges the batch and blocks it until the answer ends.
#pragma once

#include "agent/permissions/checker_batch.h"
#include "ai/dialects/provider_request.h"
#include "ai/effort.h"
#include "ai/stream/wire_dialect.h"
#include "ai/turn_stream.h"
#include "ai/usage.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr uint32_t CHECKER_MAX_OUTPUT = 1024;
inline constexpr std::string_view TEXT_CHECKER_AGY_CLI =
    "agy-cli runs its own tools and cannot act as a permission checker or goal judge; select a native provider";
inline constexpr std::string_view TEXT_CHECKER_NO_WIRE =
    "this provider cannot judge a tool call: its wire is not spoken by this build";
inline constexpr std::string_view TEXT_CHECKER_NO_CONNECTION = "the checker {} cannot be built: there is no way to connect";
inline constexpr std::string_view TEXT_CHECKER_DIALECT_NOT_AVAILABLE =
    "the checker's requests in this connection's dialect are not available yet";

struct CheckerVerdict {
    bool allow = false;
    std::string reason; // the first line, trimmed; may be empty
    bool operator==(const CheckerVerdict&) const = default;
};

// A verdict as the answer gives it, naming its call by id.
struct NamedVerdict {
    std::string id;
    CheckerVerdict verdict;
    bool operator==(const NamedVerdict&) const = default;
};

// The answer text of an exchange and what it cost.
struct ExchangeAnswer {
    std::string text;
    ai::Usage usage;
};

// The verdicts of an answer text: from its first "{" to its last "}", the "verdicts" array's
// objects with an id and a decision of exactly "allow" or "deny"; a syntax error keeps those read.
std::vector<NamedVerdict> checker_read_verdicts(std::string_view answer);

// For each of `call_count` calls in batch order, the first verdict naming its positional id
// ("c1", "c2", ...); verdicts naming no call are ignored.
std::vector<std::optional<CheckerVerdict>> checker_verdicts_for_calls(size_t call_count,
                                                                      std::span<const NamedVerdict> verdicts);

// The reply for the group: each call's verdict mapped by position, NoVerdict where none names it.
CheckerReply checker_reply_for(std::span<const CheckerCall> calls, std::span<const NamedVerdict> verdicts,
                               const ai::Usage& usage);

// "quarnel-" + the working directory's last component + "-checker", or "quarnel-checker" when
// that component is missing or not valid text.
std::string checker_cache_key(const std::filesystem::path& working_dir);

// The answer of a finished stream: the stream's error as "kind: message", else the text and
// thinking blocks (and the readable text of provider items) joined in order, with the stream's usage.
std::expected<ExchangeAnswer, std::string> exchange_answer_from_stream(ai::TurnStreamState& state);

// The controls of a checker request: at most CHECKER_MAX_OUTPUT output tokens and the checker's
// effort (Off when none is chosen) resolved as a side request's on the model's route; a
// connection that knows nothing of the model's levels gets no effort word.
std::expected<ai::RequestControls, std::string> checker_request_controls(SessionProvider& provider, ai::WireDialect dialect,
                                                                        std::string_view model,
                                                                        std::optional<ai::EffortLevel> effort);

// The judge installed into CHECKER_JUDGE: one exchange for the group, its verdicts in the
// group's order (a call without a verdict gets NoVerdict).
std::expected<CheckerReply, std::string> checker_judge_calls(const ModelSlot& checker,
                                                             std::span<const CheckerCall> calls,
                                                             const CheckerJudgeContext& context,
                                                             const std::shared_ptr<SessionProvider>& session_model);

// Builds the assigned checker's own model session from its reference (MODEL@ACCOUNT), or gives the
// builder's failure text. Installed by the layer that opens connections; until then an assigned
// checker without an open session cannot be built ("there is no way to connect").
using CheckerConnector = std::function<std::expected<OpenModelSession, std::string>(std::string_view reference)>;
extern platform::Installed<CheckerConnector> CHECKER_CONNECTOR;

// The assigned checker's session: the slot's own when it holds one, else the one built for the
// reference earlier in the process, else a new one from the connector (kept for later groups).
std::expected<OpenModelSession, std::string> checker_open_connection(const ModelSlot& checker);

// CHECKER_JUDGE with checker_judge_calls and the reason reader of the checker's domains.
void checker_judge_install();

} // namespace quarnel::agent
