/*
 * Puts one question to several models in two rounds and has one more model sum up. In a round each
 * seat gets a thread, a gate lets the threads run in seat order within the number of lanes, and
 * their events and outcomes come back through one queue to the calling thread, which alone reports
 * progress. The second round's prompts are built from the first round's replies, so the rounds run
 * strictly one after the other. Failures of single seats become text in the replies; only too few
 * first-round answers end the council early.
 */
#include "session/task/council.h"

#include "session/task/task_plan.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

namespace quarnel::session {

namespace {

constexpr std::string_view ROUND_ONE_TAIL =
    "\n\n---\n\nYou are one of several independent experts answering the same question; the others do not see your "
    "reply yet. Give your position, the arguments for it with references to the code, and the risks. At most about "
    "four hundred words.";
constexpr std::string_view ROUND_TWO_TAIL =
    "\n---\n\nNow criticise the others' replies: where they are wrong or miss something, say so and why, with "
    "references to the code. Sharpen your own position in the light of theirs, and name what you still disagree "
    "with. Do not repeat what has been said. At most about four hundred words.";
constexpr std::string_view SYNTHESIS_TAIL =
    "\n---\n\nYou are not a member: you sum the council up for the human. Give the consensus, the disagreements with "
    "the sides named, and your recommendation. Where the replies disagree, check the code before taking a side. At "
    "most about four hundred words.";

// What the seat threads hand the round's thread.
struct SeatMessage {
    size_t seat = 0;
    std::variant<agent::TaskEvent, agent::TaskOutcome> body;
};

// Shared by the round and its seat threads through a shared pointer. `lock` guards every field
// except `stop`, which is atomic because the seats' stop probes read it without the lock.
struct RoundShared {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<SeatMessage> messages;
    size_t free_slots = 1;
    size_t next_seat = 0; // seats take their slots in seat order
    std::vector<bool> skipped; // seats whose thread did not start: their turn passes
    std::condition_variable slot_free;
    std::atomic<bool> stop{false};
    bool gone = false; // the round's thread no longer reads
};

// The gate's turn moves to the next seat that has a thread; under the round's lock.
void round_turn_pass(RoundShared& shared)
{
    ++shared.next_seat;
    while (shared.next_seat < shared.skipped.size() && shared.skipped[shared.next_seat])
        ++shared.next_seat;
}

agent::TaskEvent status_line(std::string text) { return agent::TaskEvent(agent::ProgressEvent(agent::ProgressHarness{std::move(text)})); }

// Picks out the seats' own status and outcome events. The round drops them, since it writes its
// own status lines and a seat's ending is not the council's.
bool status_or_outcome(const agent::TaskEvent& event)
{
    const auto* progress = std::get_if<agent::ProgressEvent>(&event);
    return progress && (progress->is<agent::ProgressHarness>() || progress->is<agent::ProgressOutcome>());
}

std::string round_heading(int round)
{
    return "## Round " + std::to_string(round) + (round == 1 ? " — positions" : " — critique") + "\n";
}

} // namespace

std::pair<bool, std::string> council_answer_normalise(const agent::TaskOutcome& outcome)
{
    if (outcome.kind == agent::TaskOutcome::Kind::Answer) {
        // This exact text arrives as an answer but must not count as one, or an empty reply could
        // help reach the two answers that a council needs.
        if (outcome.text == "subagent finished but answered nothing")
            return {false, "finished but answered nothing"};
        return {true, agent::council_answer_cut(outcome.text)};
    }
    std::string_view reason = outcome.text;
    if (reason.starts_with("subagent "))
        reason.remove_prefix(9);
    return {false, std::string(reason)};
}

std::string council_replies_append(const std::vector<CouncilReply>& replies)
{
    std::string out;
    for (const CouncilReply& reply : replies) {
        out += "### " + reply.model + "\n";
        out += agent::framed_text_escape(reply.text);
        out += "\n";
    }
    return out;
}

bool council_time_passed(std::chrono::steady_clock::time_point started, const TaskTimeLimit& limit)
{
    // The limit is asked anew on each call, so a changed setting reaches runs already under way. A
    // limit of 0 seconds has passed at once; without a limit function the constant applies.
    const uint64_t seconds = limit ? limit() : TASK_RUN_TIME_LIMIT_S;
    return std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds);
}

// Returns one reply per seat, in seat order, whatever happened to the seats. It blocks until each
// started thread has ended, and `sink` and `stop` are called on the calling thread only.
CouncilRoundResult council_round_run(const std::vector<std::string>& seats, const std::vector<std::string>& prompts,
                                     int round, uint64_t lanes, const TaskTimeLimit& time_limit,
                                     const CouncilSeatRunner& runner, const TaskStopProbe& stop,
                                     const TaskRunSink& sink)
{
    auto shared = std::make_shared<RoundShared>();
    // Zero lanes would leave the first seat waiting for ever, so at least one slot is open.
    shared->free_slots = size_t(std::max<uint64_t>(lanes, 1));
    const size_t count = std::min(seats.size(), prompts.size());
    shared->skipped.assign(count, false);
    // A seat without a prompt gets no thread and keeps this starting value.
    std::vector<std::pair<bool, std::string>> results(seats.size(), {false, "cancelled"});
    std::vector<std::thread> threads;
    for (size_t seat = 0; seat < count; ++seat) {
        // The model and the prompt are copied into the thread, but `runner` is held by reference;
        // that holds good because the threads are joined before the round returns.
        auto body = [shared, seat, model = seats[seat], prompt = prompts[seat], &runner, time_limit] {
            {
                std::unique_lock hold(shared->lock);
                // A seat needs both a free slot and its turn. With two lanes and three seats, 0
                // and 1 go in and 2 waits until one of them ends. Since a wake-up may reach a seat
                // whose turn it is not, the gate notifies all waiters.
                shared->slot_free.wait(hold, [&] { return shared->free_slots > 0 && shared->next_seat == seat; });
                --shared->free_slots;
                round_turn_pass(*shared);
                shared->slot_free.notify_all();
            }
            // The clock starts after the gate, so time spent waiting for a slot does not count
            // against the seat.
            const auto started = std::chrono::steady_clock::now();
            agent::TaskOutcome outcome;
            // After a stop the waiting seats still pass the gate one by one, but they end here
            // without starting a run. Each still sends its outcome, which the count relies on.
            if (shared->stop.load()) {
                outcome.kind = agent::TaskOutcome::Kind::Error;
                outcome.status = "failed";
                outcome.text = "cancelled";
            } else {
                const TaskStopProbe seat_stop = [shared, started, time_limit] {
                    return shared->stop.load() || council_time_passed(started, time_limit);
                };
                const TaskRunSink seat_sink = [shared, seat](const agent::TaskEvent& event) {
                    std::lock_guard hold(shared->lock);
                    // Once the round has stopped reading, late events are dropped instead of
                    // piling up in the queue.
                    if (shared->gone)
                        return;
                    shared->messages.push_back({seat, event});
                    shared->wake.notify_all();
                };
                outcome = runner(model, prompt, seat_stop, seat_sink);
            }
            // The outcome is queued and the slot given back under the same lock, so the next seat
            // cannot start before this one's ending is in the queue.
            std::lock_guard hold(shared->lock);
            shared->messages.push_back({seat, std::move(outcome)});
            ++shared->free_slots;
            shared->slot_free.notify_all();
            shared->wake.notify_all();
        };
        try {
            threads.emplace_back(std::move(body));
        } catch (const std::system_error& error) {
            // The seat ends as a failure of its own; the round goes on, and later seats must not
            // wait for this one's turn at the gate.
            agent::TaskOutcome outcome;
            outcome.kind = agent::TaskOutcome::Kind::Error;
            outcome.status = "failed";
            outcome.text = std::string("the seat's thread did not start: ") + error.what();
            std::lock_guard hold(shared->lock);
            shared->skipped[seat] = true;
            // If the turn already stands at this seat it is moved on now; otherwise the mark in
            // `skipped` makes the turn jump over it later. Without this, the seats behind it would
            // wait for ever.
            if (shared->next_seat == seat)
                round_turn_pass(*shared);
            // This outcome takes the place of the one the thread would have sent; the loop below
            // would not end without it.
            shared->messages.push_back({seat, std::move(outcome)});
            shared->slot_free.notify_all();
            shared->wake.notify_all();
        }
    }
    size_t ended = 0;
    size_t answered = 0;
    while (ended < count) {
        std::deque<SeatMessage> batch;
        {
            std::unique_lock hold(shared->lock);
            // The wait ends after 100 ms even with no message, so `stop` is looked at while the
            // seats are silent.
            shared->wake.wait_for(hold, std::chrono::milliseconds(100), [&] { return !shared->messages.empty(); });
            // Taking the whole queue at once lets `sink` run without the lock, so a slow sink does
            // not block the seats.
            batch.swap(shared->messages);
        }
        if (stop && stop())
            shared->stop.store(true);
        for (SeatMessage& message : batch) {
            if (auto* event = std::get_if<agent::TaskEvent>(&message.body)) {
                if (!status_or_outcome(*event) && sink)
                    sink(*event);
                continue;
            }
            ++ended;
            results[message.seat] = council_answer_normalise(std::get<agent::TaskOutcome>(message.body));
            if (results[message.seat].first)
                ++answered;
            const std::string status = results[message.seat].first
                                           ? std::string(state::translate_ui_text("answered"))
                                           : results[message.seat].second;
            // A line reads like "2/3 · round 1 · m: answered", where the first number counts ended
            // seats, not answers. They come in the order of ending, not of seating.
            if (sink)
                sink(status_line(std::to_string(ended) + "/" + std::to_string(seats.size()) + " · " +
                                 std::string(state::translate_ui_text("round")) + " " + std::to_string(round) +
                                 " · " + seats[message.seat] + ": " + status));
            if (stop && stop())
                shared->stop.store(true);
        }
    }
    {
        std::lock_guard hold(shared->lock);
        shared->gone = true;
    }
    // The lock is released before joining, because a thread may still need it to finish.
    for (std::thread& thread : threads)
        thread.join();
    CouncilRoundResult out;
    out.answered = answered;
    // `council_convene` looks replies up by seat number, so a failed seat must have its entry as
    // well, with the reason as its text.
    for (size_t seat = 0; seat < seats.size(); ++seat) {
        const auto& [ok, text] = results[seat];
        out.replies.push_back({seats[seat], ok ? text
                                               : std::string(state::translate_ui_text("did not answer")) + ": " +
                                                     std::string(text::trim_unicode_white_space(text))});
    }
    return out;
}

// Runs one seat as a child task. The type is put together here and not taken from the loaded list,
// so an agent file named `councillor` does not affect it.
agent::TaskOutcome council_member_run(TaskToolContext& context, const std::string& model, const std::string& prompt,
                                      const TaskStopProbe& stop, const TaskRunSink& sink)
{
    AgentType type;
    type.name = "councillor";
    type.model = model;
    // The seats' effort and a seat named without an account follow the session as it stands now.
    TaskSessionNow session = task_session_now(context);
    type.effort = std::move(session.council_effort);
    // The round is recognised by the mark that `council_convene` writes into second-round prompts.
    // A critique gets 6 steps and a first position 15, so changing how the mark is placed also
    // changes the step limit.
    type.steps = prompt.find(COUNCIL_ROUND_TWO_MARK) != std::string::npos ? 6 : 15;
    ChildModelChoice choice;
    choice.current_account = std::move(session.account);
    choice.effort = task_effort_choice(type.effort, std::nullopt);
    TaskCommand command = task_child_command(context.launch, type, choice, PromptDelivery{}, std::nullopt);
    // The seat's watchdog reads the session's limit as it stands, like every other subagent's.
    TaskTimeLimit limit;
    if (context.crew)
        limit = [crew = context.crew] { return crew->time_limit_secs.load(); };
    return task_run_to_end(std::move(command), prompt, stop, sink, limit);
}

// Uses `runner` on the seat threads during the rounds and on the calling thread for the synthesis.
// Errors come back only up to the end of round one; after that a report is returned even if the
// second round or the synthesis fails.
std::expected<std::string, std::string> council_convene(TaskToolContext& context, const CouncilRequest& request,
                                                        const TaskStopProbe& stop, const TaskRunSink& sink,
                                                        const CouncilSeatRunner& runner)
{
    if (!context.council.available)
        return std::unexpected(std::string(state::translate_ui_text("the council is unavailable in this mode")));
    if (request.seats.size() < 2)
        return std::unexpected(std::string(state::translate_ui_text(TEXT_COUNCIL_TWO_MODELS)));
    // A named synthesis spare takes precedence over the session's own model, which is used only
    // when none is set.
    const std::string synthesis_model = context.council.synthesis_spare.value_or(request.session_model);
    const std::string question(text::trim_unicode_white_space(request.question));
    const std::string asked = agent::council_question_text(question);

    const std::vector<std::string> first_prompts(request.seats.size(), asked + std::string(ROUND_ONE_TAIL));
    const CouncilRoundResult first =
        council_round_run(request.seats, first_prompts, 1, request.lanes, request.time_limit, runner, stop, sink);
    // With one answer there is nothing to compare or criticise, so the second round is not paid
    // for.
    if (first.answered < 2)
        return std::unexpected(state::translate_filled("the council did not sit: fewer than two members answered ({}/{})",
                                                       {std::to_string(first.answered), std::to_string(request.seats.size())}));

    std::vector<std::string> second_prompts;
    // Each seat sees its own first reply, then the others': with A, B and C, B's prompt holds B
    // first, then A and C. A seat that failed in round one still sits in round two, with "did not
    // answer" and its reason standing as its reply.
    for (size_t seat = 0; seat < request.seats.size(); ++seat) {
        std::string prompt = asked + "\n\n---\n\n" + std::string(COUNCIL_ROUND_TWO_MARK) + "\n" +
                             std::string(text::trim_unicode_white_space(first.replies[seat].text)) +
                             "\n\n---\n\nThe other members' replies in the first round:\n";
        for (size_t other = 0; other < request.seats.size(); ++other)
            if (other != seat)
                prompt += "\n### " + first.replies[other].model + "\n" +
                          std::string(text::trim_unicode_white_space(first.replies[other].text)) + "\n";
        prompt += ROUND_TWO_TAIL;
        second_prompts.push_back(std::move(prompt));
    }
    const CouncilRoundResult second =
        council_round_run(request.seats, second_prompts, 2, request.lanes, request.time_limit, runner, stop, sink);

    std::string synthesis_prompt = "The human's question to a council of models:\n" + question + "\n\n---\n";
    synthesis_prompt += "\n" + round_heading(1) + council_replies_append(first.replies);
    synthesis_prompt += "\n" + round_heading(2) + council_replies_append(second.replies);
    synthesis_prompt += SYNTHESIS_TAIL;
    // The synthesis gets a clock of its own, so the time the two rounds took does not shorten it.
    const auto synthesis_started = std::chrono::steady_clock::now();
    const TaskStopProbe synthesis_stop = [&] {
        return (stop && stop()) || council_time_passed(synthesis_started, request.time_limit);
    };
    const TaskRunSink synthesis_sink = [&](const agent::TaskEvent& event) {
        if (!status_or_outcome(event) && sink)
            sink(event);
    };
    const agent::TaskOutcome summed = runner(synthesis_model, synthesis_prompt, synthesis_stop, synthesis_sink);
    // An answer with empty text is treated like a failure, so the report does not end in a blank
    // synthesis.
    std::string synthesis = summed.kind == agent::TaskOutcome::Kind::Answer && !summed.text.empty()
                                ? summed.text
                                : std::string(state::translate_ui_text("did not answer")) + ": " +
                                      std::string(text::trim_unicode_white_space(summed.text));
    if (sink)
        sink(status_line("synthesis: " + synthesis_model));

    // A set counts each model once: seats a, a and b make 2 in the report's frame, although three
    // replies follow.
    std::set<std::string> models;
    for (const CouncilReply& reply : first.replies)
        models.insert(reply.model);
    for (const CouncilReply& reply : second.replies)
        models.insert(reply.model);
    const auto seat_answers = [](const std::vector<CouncilReply>& replies) {
        std::vector<agent::CouncilSeatAnswer> answers;
        for (const CouncilReply& reply : replies)
            answers.push_back({reply.model, reply.text});
        return answers;
    };
    std::string report = agent::council_frame(models.size(), question, seat_answers(first.replies),
                                              seat_answers(second.replies), synthesis_model, synthesis);
    return report;
}

// The way in from a tool call: the arguments are turned into a plan, and the plan's seating and
// the session's present settings into a request.
std::expected<std::string, std::string> task_council_report(TaskToolContext& context, std::string_view arguments,
                                                            const TaskStopProbe& stop, const TaskRunSink& sink,
                                                            const CouncilSeatRunner& runner)
{
    std::expected<TaskPlan, std::string> plan = task_plan_build(context, arguments);
    if (!plan)
        return std::unexpected(std::move(plan.error()));
    // The same arguments can describe other kinds of task, so a plan that is not a seating is
    // refused here before anything runs.
    const auto* seating = std::get_if<CouncilSeating>(&*plan);
    if (!seating)
        return std::unexpected(std::string("the council needs the `council` type"));
    CouncilRequest request;
    request.companion = context.companion;
    request.question = seating->question;
    request.seats = seating->seats;
    request.session_model = task_session_now(context).model;
    // The lanes are read once for the whole council, while the time limit is a function and
    // follows later changes. Without a crew the request keeps its own defaults for both.
    if (context.crew) {
        request.lanes = context.crew->lanes.load();
        request.time_limit = [crew = context.crew] { return crew->time_limit_secs.load(); };
    }
    std::expected<std::string, std::string> report = council_convene(context, request, stop, sink, runner);
    if (!report)
        return report;
    // The remark about the cut seat list goes after a finished report only; an error is returned
    // above without it.
    if (seating->truncated)
        *report += "\n\n" + std::string(state::translate_ui_text(TEXT_COUNCIL_SIX));
    return report;
}

} // namespace quarnel::session
