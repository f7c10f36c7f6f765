// session/task/council.h: a council of models in the session's process: two rounds in which
// every seat (a `councillor` subagent on its model) answers, then criticises the others, and a
// synthesis that sums the sitting up. A round runs one thread per seat, at most `lanes` at once;
// the round's own thread alone calls the caller's probe and sink.
#pragma once

#include "agent/advice/opinion_frames.h"
#include "agent/run/task_call.h"
#include "session/task/council_seat.h"
#include "session/task/task_context.h"
#include "session/task/task_run.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

inline constexpr std::string_view COUNCIL_ROUND_TWO_MARK = "Your reply in the first round:";

struct CouncilRequest {
    std::optional<std::string> companion;
    std::string question;
    std::vector<std::string> seats;
    std::string session_model;
    uint64_t lanes = 1;
    // Each seat's and the synthesis's time, asked again at every look, so that a limit changed
    // while the council sits applies to the seats already running; empty: TASK_RUN_TIME_LIMIT_S.
    TaskTimeLimit time_limit;
};

struct CouncilReply {
    std::string model;
    std::string text;
    bool operator==(const CouncilReply&) const = default;
};

struct CouncilRoundResult {
    std::vector<CouncilReply> replies; // in seat order
    size_t answered = 0;
};

// Runs one seat (or the synthesis) on a model to its end.
using CouncilSeatRunner = std::function<agent::TaskOutcome(const std::string& model, const std::string& prompt,
                                                           const TaskStopProbe& stop, const TaskRunSink& sink)>;

// A seat's answer (true) or why it did not answer (false).
std::pair<bool, std::string> council_answer_normalise(const agent::TaskOutcome& outcome);
// "### MODEL\n" and the reply's lines (a line beginning with "#" gets a space first) per reply.
std::string council_replies_append(const std::vector<CouncilReply>& replies);

CouncilRoundResult council_round_run(const std::vector<std::string>& seats, const std::vector<std::string>& prompts,
                                     int round, uint64_t lanes, const TaskTimeLimit& time_limit,
                                     const CouncilSeatRunner& runner, const TaskStopProbe& stop,
                                     const TaskRunSink& sink);

// Whether a run that started at `started` has passed its time limit (`limit` asked now).
bool council_time_passed(std::chrono::steady_clock::time_point started, const TaskTimeLimit& limit);

// A `councillor` child on the model, its prompt through stdin, 15 steps (6 in round two).
agent::TaskOutcome council_member_run(TaskToolContext& context, const std::string& model, const std::string& prompt,
                                      const TaskStopProbe& stop, const TaskRunSink& sink);

// The sitting: the report, or why the council did not sit.
std::expected<std::string, std::string> council_convene(TaskToolContext& context, const CouncilRequest& request,
                                                        const TaskStopProbe& stop, const TaskRunSink& sink,
                                                        const CouncilSeatRunner& runner);

// A `task` call of the council type: the report (with the six-seat note when more were named),
// without the outcome line the caller puts in front of it.
std::expected<std::string, std::string> task_council_report(TaskToolContext& context, std::string_view arguments,
                                                            const TaskStopProbe& stop, const TaskRunSink& sink,
                                                            const CouncilSeatRunner& runner);

} // namespace quarnel::session
