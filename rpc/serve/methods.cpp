#include "json/members.h"
#include "agent/turn_event.h"
#include "rpc/serve/server.h"

#include "agent/agent_session.h"
#include "agent/context/fold_outcome.h"
#include "agent/context/overflow_words.h"
#include "agent/request_assembly.h"
#include "agent/run/run_wrappers.h"
#include "agent/tool_table.h"
#include "ai/effort.h"
#include "rpc/serve/progress.h"
#include "session/oneshot/prompt/attach_files.h"
#include "session/oneshot/turn_report.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "session/run/run_environment.h"
#include "session/run/target/composite_target.h"
#include "session/worker/model_switch_job.h"
#include "session/worker/session_replace.h"
#include "ai/h2/open.h"
#include "state/settings/permission_mode.h"

#include <thread>

namespace quarnel::rpc {

namespace {

constexpr std::string_view TEXT_TEXT_REQUIRED = "the `text` parameter is required";
constexpr std::string_view TEXT_ATTACHMENTS_SHAPE = "`attachments` is an array of objects {\"path\": \"\u2026\"}";
constexpr std::string_view TEXT_TARGET_SHAPE =
    "`target` is a string: \"model\", \"model@provider[/alias]\" or \"@provider[/alias]\"";
constexpr std::string_view TEXT_NO_ACCOUNTS_LINK =
    "switching models is unavailable: the server was started with no link to accounts";
constexpr std::string_view TEXT_MODE_EXPECTS = "`mode` expects ask, auto or yolo, and what came was ";
constexpr std::string_view TEXT_NO_PERMISSIONS = "the session has no permissions: the server was built without them";
// The size bound a compaction between two requests of a turn is given.
constexpr uint64_t RPC_COMPACT_BOUND = 163840;

RpcError bad_params(std::string text) { return {RPC_BAD_PARAMS, std::move(text)}; }

// The paths of `attachments`: null is none; otherwise an array of objects whose `path` (the last
// one) is taken; an object without one adds nothing.
std::expected<std::vector<std::string>, RpcError> read_attachment_paths(std::string_view params)
{
    const RpcError shape = bad_params(std::string(TEXT_ATTACHMENTS_SHAPE));
    std::vector<std::string> paths;
    json::JsonReader reader(params);
    if (reader.peek() != '{' || !json::json_begin_object(reader))
        return paths;
    for (;;) {
        json::JsonResult<std::optional<json::JsonRawStr>> key = json::json_next_key(reader);
        if (!key)
            return std::unexpected(shape);
        if (!*key)
            return paths;
        if (!json::json_key_equals(**key, "attachments")) {
            if (!json::json_skip_value(reader))
                return std::unexpected(shape);
            continue;
        }
        if (reader.peek() == 'n')
            return json::json_read_null(reader) ? std::expected<std::vector<std::string>, RpcError>(paths)
                                                : std::unexpected(shape);
        if (reader.peek() != '[' || !json::json_begin_array(reader))
            return std::unexpected(shape);
        for (;;) {
            json::JsonResult<bool> more = json::json_array_has_next(reader);
            if (!more)
                return std::unexpected(shape);
            if (!*more)
                return paths;
            if (reader.peek() != '{')
                return std::unexpected(shape);
            std::optional<std::string> path;
            bool bad = false;
            json::JsonResult<void> walked =
                json::json_each_member(reader, [&](const json::JsonRawStr& name) -> json::JsonResult<void> {
                    if (!json::json_key_equals(name, "path"))
                        return json::json_skip_value(reader);
                    if (reader.peek() != '"') {
                        bad = true;
                        return json::json_skip_value(reader);
                    }
                    json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
                    if (!raw)
                        return std::unexpected(raw.error());
                    std::string text;
                    if (json::JsonResult<void> decoded = json::json_unescape_into(raw->bytes, text); !decoded)
                        return decoded;
                    path = std::move(text);
                    return {};
                });
            if (!walked || bad)
                return std::unexpected(shape);
            if (path)
                paths.push_back(std::move(*path));
        }
    }
}

std::string join_lines(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty())
            out += '\n';
        out += text;
    }
    return out;
}

// The content blocks of the prompt's attachments, or the -32602 error naming every failure.
std::expected<std::vector<ai::ContentBlock>, RpcError> prepare_attachments(const RpcServer& server,
                                                                          const std::vector<std::string>& paths)
{
    std::vector<ai::ContentBlock> blocks;
    if (paths.empty())
        return blocks;
    const std::filesystem::path base = server.cwd.empty() ? std::filesystem::path(".") : server.cwd;
    std::vector<std::string> failures;
    std::vector<session::AttachmentRef> kept;
    for (const std::string& path : paths) {
        Result<session::AttachmentRef> ref = session::attachments_read_for_message(path, base);
        if (!ref)
            failures.push_back(ref.error().message());
        else
            session::attachments_push_unique(kept, std::move(*ref));
    }
    if (!failures.empty())
        return std::unexpected(bad_params(join_lines(failures)));
    for (const session::AttachmentRef& ref : kept) {
        Result<ai::ContentBlock> block = session::attach_prepare_file(ref, session::ATTACHMENT_LIMITS);
        if (!block) {
            failures.push_back(block.error().message());
            continue;
        }
        blocks.push_back(std::move(*block));
        if (std::optional<std::string> breach = session::attachments_check_limits(blocks, session::ATTACHMENT_LIMITS)) {
            failures.push_back(std::move(*breach));
            break;
        }
    }
    if (!failures.empty())
        return std::unexpected(bad_params(join_lines(failures)));
    return blocks;
}

bool interrupted(const RpcServer& server) { return server.interrupt && server.interrupt->load(); }

std::string prompt_result(const agent::TurnOutcome& outcome)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "text", outcome.answer);
    json::jsonw_member_string(w, "stop",
               outcome.stop_reason >= ai::STOP_REASON_NONE
                   ? std::string_view()
                   : ai::stop_reason_word(static_cast<ai::StopReason>(outcome.stop_reason)));
    json::jsonw_member_u64(w, "steps", outcome.steps);
    json::jsonw_key(w, "usage");
    rpc_usage_write(w, outcome.usage);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

// The compaction between two requests of a turn; answers whether it succeeded, keeping its note.
// The configured compactor stays for the session's later folds, whatever this one came to.
bool compact_between_requests(RpcServer& server, RpcProgressSink& sink, uint64_t request_value)
{
    agent::AgentState& agent = server.run.agent;
    const std::shared_ptr<session::HistoryCompactor> compactor =
        server.compactor ? server.compactor : session::history_compactor_unavailable();
    const uint64_t bound = request_value == session::COMPACT_KEEP_NOTHING ? 0 : RPC_COMPACT_BOUND;
    const agent::FoldResult outcome =
        compactor->compact(agent, session::COMPACT_INSTRUCTION, bound, [&sink](const agent::TurnEvent& event) {
            if (event.kind == agent::TurnEventKind::SummaryReport)
                sink.on_event(event);
        });
    sink.note(agent::fold_outcome_text(request_value, outcome));
    if (outcome && outcome->notice)
        sink.note(*outcome->notice);
    return outcome.has_value();
}

// The turn's progress with the notes the agent gathers for the person (old tool results cleared,
// an attachment sent as a description) sent as they come: before the next request's answer, not
// after the turn. They are taken only at events of the turn's own thread, the one that gathers them
// (a tool batch's workers report on theirs).
class NotesAsTheyCome final : public agent::TurnListener {
public:
    NotesAsTheyCome(RpcProgressSink& sink, agent::AgentState& agent) : m_sink(sink), m_agent(agent) {}
    void on_event(const agent::TurnEvent& event) override
    {
        using Kind = agent::TurnEventKind;
        if ((event.kind == Kind::MessageStarted || event.kind == Kind::StepEnd || event.kind == Kind::StepEndCosted ||
             event.kind == Kind::History) &&
            std::this_thread::get_id() == m_thread)
            flush();
        m_sink.on_event(event);
    }
    void flush()
    {
        std::vector<std::string>& queued = agent::agent_turn_scratch(m_agent).run.pending_notices;
        for (const std::string& note : queued)
            m_sink.note(note);
        queued.clear();
    }

private:
    RpcProgressSink& m_sink;
    agent::AgentState& m_agent;
    std::thread::id m_thread = std::this_thread::get_id();
};

void write_block(json::JsonWriter& w, const ai::ContentBlock& block)
{
    json::jsonw_begin_object(w);
    std::visit(
        [&](const auto& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, ai::TextBlock>) {
                json::jsonw_member_string(w, "type", "text");
                json::jsonw_member_string(w, "text", b.text);
            } else if constexpr (std::is_same_v<T, ai::RawJsonBlock>) {
                json::jsonw_member_string(w, "type", "text");
                json::jsonw_member_string(w, "text", b.display_text);
            } else if constexpr (std::is_same_v<T, ai::ThinkingBlock>) {
                json::jsonw_member_string(w, "type", "thinking");
                json::jsonw_member_string(w, "text", b.text);
            } else if constexpr (std::is_same_v<T, ai::ToolUseBlock>) {
                json::jsonw_member_string(w, "type", "tool_use");
                json::jsonw_member_string(w, "id", b.id);
                json::jsonw_member_string(w, "name", b.name);
                json::jsonw_member_string(w, "args", b.arguments);
            } else if constexpr (std::is_same_v<T, ai::ToolResultBlock>) {
                json::jsonw_member_string(w, "type", "tool_result");
                json::jsonw_member_string(w, "id", b.tool_use_id);
                json::jsonw_member_string(w, "content", b.content);
                json::jsonw_key(w, "is_error");
                json::jsonw_bool(w, b.is_error);
            } else if constexpr (std::is_same_v<T, ai::ImageBlock>) {
                json::jsonw_member_string(w, "type", "image");
                json::jsonw_member_string(w, "media", ai::attachment_media_type(b.kind));
                json::jsonw_member_string(w, "name", b.name);
                json::jsonw_member_string(w, "path", b.path);
                json::jsonw_member_u64(w, "size", b.byte_size);
                json::jsonw_member_u64(w, "w", b.width);
                json::jsonw_member_u64(w, "h", b.height);
                // A block read back from a journal has no bytes.
                json::jsonw_key(w, "restored");
                json::jsonw_bool(w, !b.bytes);
            } else if constexpr (std::is_same_v<T, ai::DocumentBlock>) {
                json::jsonw_member_string(w, "type", "document");
                json::jsonw_member_string(w, "media", ai::attachment_media_type(b.kind));
                json::jsonw_member_string(w, "name", b.name);
                json::jsonw_member_string(w, "path", b.path);
                json::jsonw_member_u64(w, "size", b.byte_size);
                json::jsonw_member_u64(w, "pages", b.pages);
                json::jsonw_key(w, "restored");
                json::jsonw_bool(w, !b.bytes);
            }
        },
        block);
    json::jsonw_end_object(w);
}

std::optional<ai::EffortLevel> current_effort(const agent::AgentState& agent)
{
    if (agent.request.effort)
        return agent.request.effort;
    return agent.model_record.effort;
}

void write_effort(json::JsonWriter& w, const agent::AgentState& agent)
{
    json::jsonw_key(w, "effort");
    if (std::optional<ai::EffortLevel> effort = current_effort(agent))
        json::jsonw_string(w, ai::effort_word(*effort));
    else
        json::jsonw_null(w);
}

// Where the session's requests go: an HTTP provider's address without its query (which can carry
// a key), else the kind of back end.
std::string connection_endpoint(const agent::ProviderConnection& connection)
{
    return std::visit(
        [](const auto& kind) -> std::string {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, agent::HttpProvider>) {
                const ai::http::HttpUrl& origin = kind.config.client.origin;
                const std::string_view path = std::string_view(origin.path).substr(0, origin.path.find('?'));
                return ai::h2::h2_origin_text(origin) + std::string(path);
            } else if constexpr (std::is_same_v<T, agent::RecordedAnswers>) {
                return "recorded answers";
            } else if constexpr (std::is_same_v<T, agent::AgyCli>) {
                return "agy-cli";
            } else {
                return "claude-code";
            }
        },
        connection.kind);
}

} // namespace

std::optional<RpcError> rpc_connection_refusal(const RpcServer& server)
{
    if (!server.connection_unusable)
        return std::nullopt;
    return RpcError{RPC_REFUSED, *server.connection_unusable};
}

RpcMethodResult rpc_session_prompt(RpcServer& server, std::string_view params)
{
    const std::optional<std::string> text = rpc_param_required_string(params, "text");
    if (!text)
        return std::unexpected(bad_params(std::string(TEXT_TEXT_REQUIRED)));
    std::expected<std::vector<std::string>, RpcError> paths = read_attachment_paths(params);
    if (!paths)
        return std::unexpected(paths.error());
    std::expected<std::vector<ai::ContentBlock>, RpcError> blocks = prepare_attachments(server, *paths);
    if (!blocks)
        return std::unexpected(blocks.error());
    if (std::optional<RpcError> refused = rpc_connection_refusal(server))
        return std::unexpected(std::move(*refused));

    agent::AgentState& agent = server.run.agent;
    RpcProgressSink sink(server.streams.output);
    // Notes go out as they come, among the turn's progress: a switch of model or a fold is told
    // when it happens, not after the answer.
    NotesAsTheyCome listener(sink, agent);
    const auto run_once = [&](std::string_view prompt, std::vector<ai::ContentBlock> with) {
        agent::TurnResult once = agent::agent_run_wrapper_rpc(agent, server.connection, prompt, std::move(with), listener);
        listener.flush();
        return once;
    };
    if (server.recovery && server.policy)
        session::turn_recovery_begin(*server.recovery, *server.policy);
    agent::TurnResult result = run_once(*text, *blocks);
    // A history the provider refuses as too long folds once and is asked again, whether the window
    // is known or not; the person's message, when it is all the turn added, is asked again after
    // the summary word for word.
    if (!result && !interrupted(server) && agent::provider_error_rate_or_overflow(result.error().error.text)) {
        const std::optional<size_t> asked_at = agent::agent_turn_scratch(agent).person_message_index;
        const bool only_asked = asked_at && *asked_at + 1 == agent.history.size();
        if (agent.history.size() > (only_asked ? 2u : 1u)) {
            const bool ask_again = only_asked && agent::cancelled_turn_message_remove(agent);
            if (compact_between_requests(server, sink, agent::FOLD_REASON_OVERFLOW))
                result = ask_again ? run_once(*text, *blocks) : run_once("", {});
        }
    }
    // A failed turn moves along the fallback chain or a composite's sources and goes again.
    const session::NoticeFn notice = [&sink](std::string_view line) { sink.note(line); };
    while (!result && server.recovery && server.policy && !interrupted(server) &&
           session::turn_recover_step(*server.recovery, *server.policy, agent, *text, result.error(), notice, nullptr))
        result = session::turn_message_in_history(agent) ? run_once("", {}) : run_once(*text, *blocks);
    // The turn goes on after a fold between two requests whether it succeeded or not (the note
    // says it goes on as it is); after a failed one the gate's later requests are passed over.
    bool fold_failed = false;
    while (result && !interrupted(server) && agent.pending_compaction) {
        const uint64_t request_value = *agent.pending_compaction;
        agent.pending_compaction.reset();
        if (!fold_failed)
            fold_failed = !compact_between_requests(server, sink, request_value);
        result = run_once("", {});
    }
    if (std::optional<Error> failed = sink.failure()) {
        server.io_failure = std::move(*failed);
        return std::unexpected(RpcError{});
    }
    if (!result)
        return std::unexpected(RpcError{RPC_TURN_FAILED, session::turn_error_display(result.error())});
    return prompt_result(*result);
}

RpcMethodResult rpc_session_history(RpcServer& server)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "messages");
    json::jsonw_begin_array(w);
    for (const ai::ChatMessage& message : server.run.agent.history) {
        json::jsonw_begin_object(w);
        json::jsonw_member_string(w, "role", message.role == ai::Role::User ? "user" : "assistant");
        json::jsonw_key(w, "blocks");
        json::jsonw_begin_array(w);
        for (const ai::ContentBlock& block : message.blocks)
            write_block(w, block);
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

RpcMethodResult rpc_session_model(RpcServer& server, std::string_view params)
{
    const RpcParamString target = rpc_param_string(params, "target");
    if (target.kind == RpcParamString::Kind::NotString)
        return std::unexpected(bad_params(std::string(TEXT_TARGET_SHAPE)));
    agent::AgentState& agent = server.run.agent;
    if (target.kind == RpcParamString::Kind::Absent) {
        json::JsonWriter w;
        json::jsonw_begin_object(w);
        json::jsonw_member_string(w, "model", agent.model);
        // The account as the turn names it, else the run target's.
        std::string account = agent.account_text;
        if (account.empty() && server.run.target)
            account = state::provider_ref_display(server.run.target->account);
        json::jsonw_key(w, "account");
        if (account.empty())
            json::jsonw_null(w);
        else
            json::jsonw_string_bytes(w, account);
        write_effort(w, agent);
        json::jsonw_end_object(w);
        return std::move(w.buffer);
    }
    Result<state::ModelRef> parsed = state::model_ref_parse(target.text);
    if (!parsed)
        return std::unexpected(bad_params("`target`: " + parsed.error().message()));
    if (!server.accounts)
        return std::unexpected(RpcError{RPC_REFUSED, std::string(TEXT_NO_ACCOUNTS_LINK)});
    const state::ProcessEnv process;
    const std::optional<std::filesystem::path> config_dir =
        server.config_dir ? server.config_dir : state::config_dir_from_env(process);
    // A model-only target that names a composite goes to the source its policy picks, as
    // `--model` does.
    if (config_dir && parsed->model && !parsed->account) {
        const session::RunEnvironment env = session::RunEnvironment::process();
        const accounts::PoolsFile pools = session::composite_file_load(*config_dir);
        if (Result<void> resolved = session::composite_target_resolve_in(*parsed, env, pools, *config_dir); !resolved)
            return std::unexpected(RpcError{RPC_REFUSED, resolved.error().message()});
    }
    session::EffortWordsJob job{state::model_ref_display(*parsed), {}};
    for (const auto& entry : server.run.settings.model_efforts)
        job.model_efforts.emplace_back(entry.key, entry.value);
    // A session that could not connect at its start tries its own account again too.
    const bool unusable = server.connection_unusable.has_value();
    std::expected<std::string, std::string> switched =
        session::session_switch_model(agent, server.connection, *server.accounts, job, unusable, server.run.settings);
    if (!switched)
        return std::unexpected(RpcError{RPC_REFUSED, std::move(switched.error())});
    server.connection_unusable.reset();
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "model", agent.model);
    json::jsonw_member_string(w, "account", agent.account_text);
    json::jsonw_member_string(w, "endpoint", connection_endpoint(server.connection));
    write_effort(w, agent);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

RpcMethodResult rpc_session_mode(RpcServer& server, std::string_view params)
{
    const RpcParamString word = rpc_param_string(params, "mode");
    if (word.kind == RpcParamString::Kind::NotString)
        return std::unexpected(bad_params(std::string(TEXT_MODE_EXPECTS) + "not a string"));
    std::optional<state::PermissionMode> mode;
    if (word.kind == RpcParamString::Kind::String) {
        // Words are exact: "YOLO" or " ask" are no mode.
        if (word.text != "ask" && word.text != "auto" && word.text != "yolo")
            return std::unexpected(bad_params(std::string(TEXT_MODE_EXPECTS) + "\"" + word.text + "\""));
        mode = state::permit_mode_parse(word.text);
    }
    const std::shared_ptr<state::PermissionModeCell>& cell = server.run.permission;
    if (!cell || !server.run.agent.permit)
        return std::unexpected(RpcError{RPC_REFUSED, std::string(TEXT_NO_PERMISSIONS)});
    if (mode)
        cell->choose(*mode);
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_member_string(w, "mode", state::permit_mode_word(cell->effective()));
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

RpcMethodResult rpc_session_reset(RpcServer& server)
{
    agent::AgentState& agent = server.run.agent;
    // The same fresh start as the UI's new conversation: the todo list and the other per-session
    // leftovers of the old conversation go with it.
    session::session_reset_with_history(agent, {});
    agent::agent_turn_scratch(agent).run.pending_notices.clear();
    server.goal.reset();
    return std::string(R"({"ok":true})");
}

RpcMethodResult rpc_tools_list(RpcServer& server)
{
    if (std::optional<RpcError> refused = rpc_connection_refusal(server))
        return std::unexpected(std::move(*refused));
    agent::AgentState& agent = server.run.agent;
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    // The provider-dependent rows as a turn would offer them; the prefix mark is the turn's own.
    const bool prefix_changed = assembly.tools.prefix_changed;
    agent::tool_def_web(assembly.tools, agent::account_provider(agent.account_text),
                        state::model_ref_split(agent.model).name, agent::connection_wire_dialect(server.connection));
    agent::tool_def_image_generate(assembly.tools);
    assembly.tools.prefix_changed = prefix_changed;
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "tools");
    json::jsonw_begin_array(w);
    const auto write_row = [&w](const ai::OfferedToolRow& row) {
        json::jsonw_begin_object(w);
        json::jsonw_member_string(w, "name", row.name);
        json::jsonw_member_string(w, "description", row.description);
        json::jsonw_key(w, "schema");
        json::jsonw_raw(w, row.schema.empty() ? std::string_view("{}") : std::string_view(row.schema));
        json::jsonw_end_object(w);
    };
    for (const ai::OfferedToolRow& row : assembly.tools.offered_tools)
        write_row(row);
    for (const ai::OfferedToolRow& row : assembly.extra_tools)
        if (!assembly.extra_tool_offered || assembly.extra_tool_offered(row))
            write_row(row);
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

RpcMethodResult rpc_method_run(RpcServer& server, const RpcRequest& request)
{
    const std::string& method = request.method;
    if (method == "session.prompt")
        return rpc_session_prompt(server, request.params);
    if (method == "session.history")
        return rpc_session_history(server);
    if (method == "session.model")
        return rpc_session_model(server, request.params);
    if (method == "session.goal")
        return rpc_session_goal(server, request.params);
    if (method == "session.mode")
        return rpc_session_mode(server, request.params);
    if (method == "session.reset")
        return rpc_session_reset(server);
    if (method == "tools.list")
        return rpc_tools_list(server);
    return std::unexpected(RpcError{RPC_NO_METHOD, "no such method `" + method + "`"});
}

} // namespace quarnel::rpc
