/*
 * Takes a batch of tool calls through the session's permission gate in stages that share state by
 * position. `gate` stores the calls and a parallel list of verdicts, and `check` and `decide` then
 * work on the tail of both lists from an index the caller gives. So `gate` must run first: until
 * it has, both lists are empty and the later stages return at once. The checker's usage is kept
 * between the stages and handed to the decision step. The second factory builds the session that
 * such a step works on.
 */
#include "turn/gate_step.h"

#include "agent/permissions/checker_batch.h"
#include "agent/permissions/decide.h"
#include "agent/permissions/denied_reads.h"
#include "agent/permissions/gate.h"
#include "agent/permissions/rules/rules_file.h"

#include <system_error>

namespace quarnel::turn {

namespace {

class GateStep final : public PermitStep {
public:
    GateStep(agent::PermitSession& session, std::string model_name)
        : m_session(session), m_model_name(std::move(model_name))
    {
    }

    // Starts a new batch: what the last one left is dropped, so a `from` given later counts from
    // this batch's first call. The result holds one kind for each call, in the order of `calls`.
    std::vector<VerdictKind> gate(std::span<const CallRef> calls) override
    {
        (void)agent::permit_rules_reload(m_session);
        // Each call's touched path is resolved once per batch; the decision step drops the cache.
        m_session.location_cache.emplace();
        // The session may have no record of judged paths. Where it has one, the paths of the last
        // batch go, and its denied-read test is made anew after the rules were reloaded above.
        if (m_session.judged_paths) {
            m_session.judged_paths->clear();
            m_session.judged_paths->set_denied_read(agent::permit_denied_read_test(m_session));
        }
        m_calls.clear();
        m_verdicts.clear();
        // Zeroed here because `check` may not run for this batch, and `decide` passes the usage on
        // either way.
        m_usage = {};
        std::vector<VerdictKind> kinds;
        for (const CallRef& call : calls) {
            m_calls.push_back({call.id, call.name, call.arguments});
            m_verdicts.push_back(agent::permit_gate_call(m_session, m_calls.back()));
            const agent::GateVerdict& verdict = m_verdicts.back();
            // A Decided verdict that refuses is not told apart here: it becomes Other, like the
            // kinds that are neither Decided nor Check.
            if (verdict.kind == agent::GateVerdict::Kind::Decided && verdict.decision.allowed)
                kinds.push_back(VerdictKind::Allowed);
            else if (verdict.kind == agent::GateVerdict::Kind::Check)
                kinds.push_back(VerdictKind::ToJudge);
            else
                kinds.push_back(VerdictKind::Other);
        }
        return kinds;
    }

    bool checker_assigned() override
    {
        return m_session.model_slots[agent::ModelRole::Checker].reference.has_value();
    }

    void check(size_t from, std::span<const ai::ChatMessage> conversation) override
    {
        // Keeps `subspan` in range, as an offset past the end is undefined. With 3 calls, `from` 3
        // or more leaves nothing to check and the usage stays as it was.
        if (from >= m_calls.size())
            return;
        agent::CheckerTurnContext turn;
        turn.model_name = m_model_name;
        // The checker reads the person's own messages out of the conversation; the model's words
        // must never reach it as if the person had written them.
        turn.history = conversation;
        // Both spans start at the same index, so verdict i still belongs to call i. The usage is
        // replaced, not added to.
        m_usage = agent::permit_check_batch(m_session, std::span(m_calls).subspan(from),
                                            std::span(m_verdicts).subspan(from), turn);
    }

    std::vector<agent::CallDecision> decide(size_t from, const std::function<bool()>& interrupted) override
    {
        if (from >= m_calls.size())
            return {};
        agent::DecideHooks hooks;
        hooks.interrupted = interrupted;
        // The callback stays in the member, so one `waiting_notice` serves later batches too; it
        // has to be set before `decide` to reach this one.
        hooks.asking = m_waiting;
        agent::DecideResult result = agent::permit_decide_calls(m_session, std::span(m_calls).subspan(from),
                                                                std::span(m_verdicts).subspan(from), m_usage, hooks);
        return std::move(result.decisions);
    }

    ai::Usage checker_usage() const override { return m_usage; }

    void waiting_notice(std::function<void(bool)> waiting) override { m_waiting = std::move(waiting); }

    // The exchange leaves the session's list empty, so a notice is handed out once.
    std::vector<std::string> take_notices() override { return std::exchange(m_session.notices, {}); }

private:
    agent::PermitSession& m_session;
    std::string m_model_name;
    std::vector<agent::ToolCall> m_calls; // views into the batch's pending calls
    std::vector<agent::GateVerdict> m_verdicts;
    agent::CheckerUsage m_usage;
    std::function<void(bool)> m_waiting;
};

} // namespace

std::unique_ptr<PermitStep> gate_permit_step(agent::PermitSession& session, std::string model_name)
{
    return std::make_unique<GateStep>(session, std::move(model_name));
}

std::unique_ptr<agent::PermitSession> permit_session_for_run(const std::filesystem::path& working_dir,
                                                             const std::optional<std::filesystem::path>& config_dir,
                                                             const std::optional<std::filesystem::path>& home_dir,
                                                             std::shared_ptr<state::PermissionModeCell> mode)
{
    auto session = std::make_unique<agent::PermitSession>();
    session->working_dir = working_dir;
    session->config_dir = config_dir;
    // Normalised by its text alone, without a look at the disk; the temp folder below is worked
    // out from this form, not from the argument.
    if (home_dir)
        session->home_dir = home_dir->lexically_normal();
    std::error_code ec;
    const std::filesystem::path system_temp = std::filesystem::temp_directory_path(ec);
    // Where the system names no temp folder, `temp_dir` keeps its default and the session is still
    // made.
    if (!ec)
        session->temp_dir = agent::permit_temp_dir_for(system_temp, session->home_dir, config_dir);
    // A null cell is not stored, as it would replace the one the session's shared state already
    // has.
    if (mode)
        session->shared->mode = std::move(mode);
    return session;
}

} // namespace quarnel::turn
