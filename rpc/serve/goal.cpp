#include "rpc/serve/server.h"

#include "agent/agent_session.h"
#include "agent/goals/goal_text_rule.h"
#include "agent/run/run_wrappers.h"
#include "rpc/serve/progress.h"
#include "session/goal/goal_wiring.h"
#include "session/goal/session_goal.h"
#include "session/oneshot/turn_report.h"
#include "state/settings/load.h"

namespace quarnel::rpc {

namespace {

constexpr std::string_view TEXT_BROKEN = "broken parameters";
constexpr std::string_view TEXT_NO_GOAL_TO_RESUME = "there is no goal to resume";
constexpr std::string_view STATUS_NONE = R"({"state":"none"})";

// The members of `session.goal`, each checked for its type as it is read.
struct GoalParams {
    std::optional<std::string> text;
    std::optional<std::string> check;
    std::optional<bool> audit;
    bool clear = false;
    std::optional<uint32_t> slice;
    std::optional<uint32_t> turns;
    bool resume = false;
    std::optional<uint32_t> minutes;
    // Not given, null (no final check), or a text.
    std::optional<std::optional<std::string>> final_check;
};

RpcError bad(std::string_view text) { return {RPC_BAD_PARAMS, std::string(text)}; }

std::expected<std::string, RpcError> read_text(json::JsonReader& reader, std::string_view error)
{
    if (reader.peek() != '"')
        return std::unexpected(bad(error));
    json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
    if (!raw)
        return std::unexpected(bad(TEXT_BROKEN));
    std::string text;
    if (!json::json_unescape_into(raw->bytes, text))
        return std::unexpected(bad(TEXT_BROKEN));
    return text;
}

std::expected<bool, RpcError> read_flag(json::JsonReader& reader, std::string_view error)
{
    const int first = reader.peek();
    if (first != 't' && first != 'f')
        return std::unexpected(bad(error));
    json::JsonResult<bool> flag = json::json_read_bool(reader);
    if (!flag)
        return std::unexpected(bad(error));
    return *flag;
}

std::expected<uint32_t, RpcError> read_count(json::JsonReader& reader, std::string_view error)
{
    const int first = reader.peek();
    if (first != '-' && (first < '0' || first > '9'))
        return std::unexpected(bad(error));
    std::optional<uint32_t> count = rpc_read_count(reader);
    if (!count)
        return std::unexpected(bad(error));
    return *count;
}

std::expected<GoalParams, RpcError> read_params(std::string_view params)
{
    GoalParams out;
    json::JsonReader reader(params);
    if (reader.peek() < 0)
        return out;
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return std::unexpected(bad(TEXT_BROKEN));
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(bad(TEXT_BROKEN));
        if (!*key)
            return out;
        const json::JsonRawStr& name = **key;
        const auto is = [&name](std::string_view word) { return json::json_key_equals(name, word); };
        std::optional<RpcError> error;
        const auto take = [&error](auto read, auto& into) {
            auto value = read;
            if (!value)
                error = value.error();
            else
                into = *value;
        };
        if (is("text")) {
            take(read_text(reader, "`text` is a string"), out.text);
        } else if (is("check")) {
            take(read_text(reader, "`check` is a string"), out.check);
        } else if (is("audit")) {
            take(read_flag(reader, "`audit` is true or false"), out.audit);
        } else if (is("clear")) {
            take(read_flag(reader, "`clear` is true or false"), out.clear);
        } else if (is("slice")) {
            take(read_count(reader, "`slice` is a count"), out.slice);
        } else if (is("turns")) {
            take(read_count(reader, "`turns` is a count"), out.turns);
        } else if (is("resume")) {
            take(read_flag(reader, "`resume` is true or false"), out.resume);
        } else if (is("minutes")) {
            take(read_count(reader, "`minutes` is a count"), out.minutes);
        } else if (is("final_check")) {
            if (reader.peek() == 'n') {
                if (!json::json_read_null(reader))
                    return std::unexpected(bad("`final_check` is a string or null"));
                out.final_check = std::optional<std::string>();
            } else {
                std::expected<std::string, RpcError> text = read_text(reader, "`final_check` is a string or null");
                if (!text)
                    return std::unexpected(text.error());
                out.final_check = std::optional<std::string>(std::move(*text));
            }
        } else if (!json::json_skip_value(reader)) {
            return std::unexpected(bad(TEXT_BROKEN));
        }
        if (error)
            return std::unexpected(std::move(*error));
    }
}

session::GoalChanges changes_of(const GoalParams& params)
{
    session::GoalChanges changes;
    changes.check = params.check;
    changes.turns = params.turns;
    changes.minutes = params.minutes;
    changes.final_check = params.final_check;
    changes.audit = params.audit;
    return changes;
}

// "met", "not_yet" or "impossible".
std::string_view verdict_word(agent::JudgeVerdict verdict)
{
    switch (verdict) {
    case agent::JudgeVerdict::Met: return "met";
    case agent::JudgeVerdict::NotYet: return "not_yet";
    case agent::JudgeVerdict::Impossible: return "impossible";
    }
    return "not_yet";
}

// The `checked` notification's members after `kind`.
void checked_write(json::JsonWriter& w, const agent::GoalTurnReport& report)
{
    json::jsonw_key(w, "state");
    json::jsonw_string(w, "checked");
    json::jsonw_key(w, "turn");
    json::jsonw_u64(w, report.turn);
    json::jsonw_key(w, "verdict");
    json::jsonw_string(w, verdict_word(report.verdict));
    std::string_view by = "command";
    if (report.verdict == agent::JudgeVerdict::Impossible)
        by = "model";
    else if (report.judge.kind == agent::VerdictJudge::Kind::Model)
        by = "judge";
    else if (report.judge.kind == agent::VerdictJudge::Kind::PullRequest)
        by = "checks";
    json::jsonw_key(w, "by");
    json::jsonw_string(w, by);
    if (by == "judge") {
        json::jsonw_key(w, "judge");
        json::jsonw_string_bytes(w, report.judge.reference);
    }
    if (const std::optional<agent::CommandRun>& run = report.check_run) {
        json::jsonw_key(w, "exit");
        if (run->exit_code)
            json::jsonw_i64(w, *run->exit_code);
        else
            json::jsonw_null(w);
        json::jsonw_key(w, "took_ms");
        json::jsonw_u64(w, run->run_ms);
        if (run->waited_ms != 0) {
            json::jsonw_key(w, "queued_ms");
            json::jsonw_u64(w, run->waited_ms);
        }
        json::jsonw_key(w, "tail");
        json::jsonw_string_bytes(w, run->text);
    }
    if (report.judge_ms != 0) {
        json::jsonw_key(w, "judge_ms");
        json::jsonw_u64(w, report.judge_ms);
    }
    json::jsonw_key(w, "reason");
    json::jsonw_string_bytes(w, report.reason);
    if (report.next_idea && !report.next_idea->empty()) {
        json::jsonw_key(w, "next_idea");
        json::jsonw_string_bytes(w, *report.next_idea);
    }
}

// One run of the standing goal for this request: at most `slice` turns, every step reported as a
// notification; the status object, or the output's failure.
RpcMethodResult goal_run(RpcServer& server, const state::Settings& settings, uint32_t slice)
{
    if (std::optional<RpcError> refused = rpc_connection_refusal(server))
        return std::unexpected(std::move(*refused));
    agent::GoalState& goal = *server.goal;
    agent::AgentState& agent = server.run.agent;
    RpcProgressSink sink(server.streams.output);
    if (!goal.started)
        sink.write_line([&goal](json::JsonWriter& w) {
            rpc_goal_event_write(w, [&goal](json::JsonWriter& inner) {
                json::jsonw_key(inner, "state");
                json::jsonw_string(inner, "set");
                agent::goal_request_write_json(goal.request, inner);
            });
        });
    turn::GoalSession session;
    session.agent = &agent;
    session.cwd = server.cwd;
    // A goal's turn recovers as a prompt's does: the fallback chain and the limits switch take
    // over a failed request before the goal counts the failure; the request then goes on from the
    // history, which holds the message already.
    session.run = [&server, &sink](agent::AgentState& state, std::string_view message,
                                   std::vector<ai::ContentBlock> blocks) {
        // The goal's turn sends its message with its first request only: its further attempts go
        // on from the history within the same turn.
        if (server.recovery && server.policy && !message.empty())
            session::turn_recovery_begin(*server.recovery, *server.policy);
        agent::TurnResult result =
            agent::agent_run_wrapper_goal(state, server.connection, message, std::move(blocks), sink);
        const session::NoticeFn notice = [&sink](std::string_view line) { sink.note(line); };
        while (!result && server.recovery && server.policy && !(server.interrupt && server.interrupt->load()) &&
               session::turn_recover_step(*server.recovery, *server.policy, state, message, result.error(), notice,
                                          nullptr))
            result = agent::agent_run_wrapper_goal(state, server.connection, "", {}, sink);
        return result;
    };
    agent::HelperRoleState roles = session::goal_helper_roles(settings);
    session::GoalWiringInputs wiring;
    wiring.settings = &settings;
    wiring.connection = &server.connection;
    wiring.runner = server.run.task_runner ? &*server.run.task_runner : nullptr;
    std::optional<session::AddressOverride> role_override;
    if (server.run.role_base_url && server.run.target)
        role_override = session::AddressOverride{server.run.target->account, *server.run.role_base_url};
    wiring.roles = session::text_connect(std::make_shared<state::ProcessEnv>(), std::move(role_override));
    if (server.run.target)
        wiring.default_account = state::account_address_text(server.run.target->account);
    session::goal_session_wire(session, roles, wiring);
    turn::GoalEngineHooks hooks;
    hooks.on_turn_report = [&sink](const agent::GoalTurnReport& report) {
        sink.write_line([&report](json::JsonWriter& w) {
            rpc_goal_event_write(w, [&report](json::JsonWriter& inner) { checked_write(inner, report); });
        });
    };
    hooks.on_wait_notice = [&sink](const turn::GoalWaitNotice& notice) { sink.note(notice.text); };
    session::session_goal_run(session, goal, "", slice, hooks);
    std::vector<std::string>& queued = agent::agent_turn_scratch(agent).run.pending_notices;
    for (const std::string& note : queued)
        sink.note(note);
    queued.clear();
    if (std::optional<Error> failed = sink.failure()) {
        server.io_failure = std::move(*failed);
        return std::unexpected(RpcError{});
    }
    return session::session_goal_status_json(&goal);
}

} // namespace

RpcMethodResult rpc_session_goal(RpcServer& server, std::string_view params)
{
    std::expected<GoalParams, RpcError> read = read_params(params);
    if (!read)
        return std::unexpected(read.error());
    if (read->clear) {
        server.goal.reset();
        return std::string(STATUS_NONE);
    }
    const state::Settings settings = state::settings_load(server.config_dir);
    const uint32_t slice = read->slice.value_or(1);
    if (!read->text) {
        if (!read->resume)
            return session::session_goal_status_json(server.goal ? &*server.goal : nullptr);
        if (!server.goal)
            return std::unexpected(RpcError{RPC_REFUSED, std::string(TEXT_NO_GOAL_TO_RESUME)});
        if (Result<void> resumed = session::session_goal_resume(*server.goal, changes_of(*read)); !resumed)
            return std::unexpected(RpcError{RPC_REFUSED, resumed.error().message()});
        return goal_run(server, settings, slice);
    }
    Result<agent::GoalState> made = session::session_goal_new(*read->text, changes_of(*read), settings);
    if (!made)
        return std::unexpected(bad(made.error().message()));
    server.goal = std::move(*made);
    return goal_run(server, settings, slice);
}

} // namespace quarnel::rpc
