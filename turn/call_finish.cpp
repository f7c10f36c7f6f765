#include "turn/call_finish.h"

#include "agent/agent_session.h"
#include "agent/attachment_rules.h"
#include "agent/dialect_turn.h"
#include "agent/context/fold_notes.h"
#include "agent/memory_recall.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/run/todo_clock.h"
#include "agent/tool_call_args.h"
#include "agent/tool_families.h"
#include "ai/attachment_text.h"
#include "json/tool_args.h"
#include "text/utf8.h"
#include "tools/files/output_caps.h"
#include "tools/fronts/memory_tools.h"
#include "turn/batch_checks.h"
#include "turn/finish_notes.h"
#include "turn/peers_note.h"
#include "turn/repeated_output.h"
#include "turn/touched_context.h"

#include <chrono>

namespace quarnel::turn {

namespace {

constexpr std::string_view SSH_OFFERED_NOW = ": it is offered from now on)";
constexpr std::string_view SSH_OFFERED_LATER = ": it will be offered after the next cache reset)";

// The text blocks of the person's message of the turn, joined by line feeds.
std::string person_message_text(agent::AgentState& agent)
{
    std::string message;
    const std::optional<size_t> index = agent::agent_turn_scratch(agent).person_message_index;
    if (!index || *index >= agent.history.size())
        return message;
    for (const ai::ContentBlock& block : agent.history[*index].blocks)
        if (const auto* words = std::get_if<ai::TextBlock>(&block)) {
            if (!message.empty())
                message += '\n';
            message += words->text;
        }
    return message;
}

// What the memory recall searches for: the person's message of the turn, or, when it holds
// nothing but harness wrappers, the texts of the todo steps in progress.
std::string recall_query(agent::AgentState& agent, tools::MemoryService& store, agent::TodoList* todo)
{
    std::string message = person_message_text(agent);
    if (!todo || !store.prompt_strip_wrappers(message).empty())
        return message;
    std::string doing;
    const std::lock_guard hold(todo->lock);
    for (const agent::TodoStep& step : todo->steps)
        if (step.state == agent::TodoState::Doing) {
            if (!doing.empty())
                doing += '\n';
            doing += step.text;
        }
    return doing;
}

int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A picture or document that carries its bytes, and how many.
std::optional<uint64_t> attachment_bytes(const ai::ContentBlock& block)
{
    if (const auto* image = std::get_if<ai::ImageBlock>(&block); image && image->bytes)
        return image->bytes->size();
    if (const auto* doc = std::get_if<ai::DocumentBlock>(&block); doc && doc->bytes)
        return doc->bytes->size();
    return std::nullopt;
}

// The size for people, in exact bytes when it would read like the limit.
std::string size_distinct(uint64_t bytes, uint64_t limit)
{
    std::string shown = ai::format_byte_size(bytes);
    if (shown == ai::format_byte_size(limit))
        shown = std::to_string(bytes) + " B";
    return shown;
}

size_t utf8_floor(std::string_view text, size_t at)
{
    at = std::min(at, text.size());
    while (at > 0 && !quarnel::text::utf8_is_char_boundary(text, at))
        --at;
    return at;
}

// Offers a tool family that the call shows a use for. While the provider's prompt cache is warm the
// family is only wished for (the next cache reset adds it); otherwise its grower runs now, and a
// row added while the cache clock runs breaks the cache.
void tool_families_grow(agent::AgentState& agent, const ToolCall& call)
{
    agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    agent::AgentToolState& tools = assembly.tools;
    const bool shell = call.name == "bash" || call.name == "job_start";
    std::optional<std::string> command;
    if (shell)
        if (auto args = json::tool_args_parse_text(call.arguments))
            if (auto value = json::tool_arg_string(*args, "command"))
                command = std::string(*value);
    const bool ssh = call.name == "ssh_run" || call.name == "ssh_put" || call.name == "ssh_get"
        || (command && agent::ssh_tool_hint_for_command(*command));
    const bool warm = agent::prompt_cache_warm(assembly.cache, assembly.cache_lifetime, std::chrono::system_clock::now());
    const auto want = [&](uint8_t bit, std::string_view family) {
        if (warm) {
            tools.tool_wishes |= bit;
            return;
        }
        if (!tools.growers)
            return;
        tools.tool_wishes &= uint8_t(~bit);
        const Result<bool> added = tools.growers->grow(family, tools.offered_tools, false);
        if (!added || !*added)
            return;
        if (tools.request_sent)
            tools.prefix_changed = true;
        if (assembly.cache.last_request_at)
            assembly.cache.prefix_changed = true;
    };
    if (ssh && !agent::tool_offered(tools.offered_tools, "ssh_run"))
        want(agent::TOOL_WISH_SSH, "ssh");
    if (!agent::tool_offered(tools.offered_tools, "gh") && agent::tool_call_uses_gh(call.name, call.arguments))
        want(agent::TOOL_WISH_GH, "gh");
    if (!agent::tool_offered(tools.offered_tools, "json_query") && agent::tool_call_works_on_json(call.name, call.arguments))
        want(agent::TOOL_WISH_JSON_QUERY, "json_query");
}

} // namespace

// The text up to its third line break, or the whole text without trailing line breaks.
std::string_view call_result_head(std::string_view text)
{
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) {
            while (text.ends_with('\n'))
                text.remove_suffix(1);
            return text;
        }
        ++at;
    }
    return text.substr(0, at);
}

uint32_t call_result_line_count(std::string_view text)
{
    uint64_t count = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ++count;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return count > UINT32_MAX ? UINT32_MAX : uint32_t(count);
}

// The summary line of an error: the last non-empty line, before the hook text when there is one.
std::string_view call_error_reason(std::string_view text)
{
    std::string_view region = text;
    if (text.ends_with(HOOK_BLOCK_TEXT) && text.size() != HOOK_BLOCK_TEXT.size()) {
        std::string_view before = text.substr(0, text.size() - HOOK_BLOCK_TEXT.size());
        if (before.ends_with('\n'))
            region = before.substr(0, before.size() - 1);
    }
    return last_content_line(region);
}

std::optional<std::string> attachment_limits_check(const std::vector<ai::ContentBlock>& attachments)
{
    size_t count = 0;
    uint64_t total = 0;
    for (const ai::ContentBlock& block : attachments)
        if (const std::optional<uint64_t> bytes = attachment_bytes(block)) {
            ++count;
            total += *bytes;
        }
    if (count > ATTACHMENTS_MAX)
        return std::to_string(count) + " attachments — over the limit of " + std::to_string(ATTACHMENTS_MAX)
            + " per message";
    if (total > ATTACHMENTS_TOTAL_MAX)
        return "the attachments together " + size_distinct(total, ATTACHMENTS_TOTAL_MAX) + " — over the limit of "
            + ai::format_byte_size(ATTACHMENTS_TOTAL_MAX) + " per message";
    return std::nullopt;
}

std::string result_cap_keep_notes(std::string text, size_t body_end, uint64_t limit)
{
    if (limit == 0 || text.size() <= limit)
        return text;
    body_end = std::min(body_end, text.size());
    const size_t notes = text.size() - body_end;
    if (notes >= limit) {
        text.resize(utf8_floor(text, limit));
        return text;
    }
    std::string body = tools::output_cap_spill(std::string_view(text).substr(0, body_end), limit - notes, "tool");
    if (body.size() > limit - notes)
        body.resize(utf8_floor(body, limit - notes));
    body.append(text, body_end, std::string::npos);
    return body;
}

uint64_t history_real_prompts(const std::vector<ai::ChatMessage>& history)
{
    uint64_t prompts = 0;
    for (const ai::ChatMessage& message : history) {
        if (message.role != ai::Role::User || message.blocks.empty())
            continue;
        bool result = false;
        bool only_fold_notes = true;
        for (const ai::ContentBlock& block : message.blocks) {
            result = result || std::holds_alternative<ai::ToolResultBlock>(block);
            const auto* text = std::get_if<ai::TextBlock>(&block);
            only_fold_notes = only_fold_notes && text && agent::fold_note_text(text->text);
        }
        if (!result && !only_fold_notes)
            ++prompts;
    }
    return prompts;
}

void tool_call_finish(BatchEnv& env, BatchSlot& slot, tools::ToolOutcome outcome, CallerNote note)
{
    ToolCall* call = std::get_if<ToolCall>(&slot);
    if (!call)
        return;

    // Bookkeeping.
    tool_name_count_add(env.counters, call->name);
    if (outcome.cost)
        env.counters.tool_total += *outcome.cost;
    if (outcome.malformed_call)
        ++env.counters.malformed;
    if (!outcome.is_error && (call->name == "edit" || call->name == "write"))
        ++env.counters.file_changes;

    if (!outcome.malformed_call)
        tool_families_grow(env.agent, *call);

    // Tool output never speaks for the harness, and reaches the history as UTF-8 whatever bytes
    // the tool read (a binary file, a program's raw output).
    std::string text = std::move(outcome.text);
    if (!text::utf8_is_valid(text))
        text = text::utf8_lossy(text);
    // The dispatcher's pointer to `ssh_run` says when the tool really comes.
    if (!agent::tool_offered(agent::agent_turn_scratch(env.agent).assembly.tools.offered_tools, "ssh_run"))
        for (size_t at = text.find(SSH_OFFERED_NOW); at != std::string::npos; at = text.find(SSH_OFFERED_NOW, at)) {
            text.replace(at, SSH_OFFERED_NOW.size(), SSH_OFFERED_LATER);
            at += SSH_OFFERED_LATER.size();
        }
    harness_tags_neutralise(text);
    bool is_error = outcome.is_error;

    // The front end's post-call hook.
    if (env.hooks) {
        CallHooks::Answer answer = env.hooks->post_call(call->name, text, is_error);
        if (answer.kind == CallHooks::Answer::Kind::Replace) {
            text = std::move(answer.text);
            outcome.read_window.reset();
        } else if (answer.kind == CallHooks::Answer::Kind::Block) {
            text = hook_block_text(answer.text);
            is_error = true;
        }
    }

    // A fact the call remembered stays in view across folds.
    if (outcome.memory_change && !is_error)
        agent::memory_note_track(agent::agent_turn_scratch(env.agent).assembly.memory_notes,
                                 {uint8_t(outcome.memory_change->scope), outcome.memory_change->key},
                                 agent::MEMORY_KEEP_REMEMBERED, history_real_prompts(env.agent.history));

    // The attachment the call produced.
    std::optional<std::string> refused_attachment;
    if (outcome.attachment && !is_error && env.dialect) {
        const ai::AttachmentKind kind = std::visit([](const auto& b) { return b.kind; }, *outcome.attachment);
        refused_attachment = agent::attachment_refusal_for_model(agent::account_provider(env.agent.account_text),
                                                                 env.agent.model, *env.dialect, kind);
    }
    if (refused_attachment) {
        text += " — not shown: ";
        text += *refused_attachment;
        is_error = true;
    } else if (outcome.attachment && !is_error) {
        ai::ContentBlock block = std::visit([](auto& b) -> ai::ContentBlock { return std::move(b); }, *outcome.attachment);
        env.pending_attachments.push_back(std::move(block));
        if (std::optional<std::string> over = attachment_limits_check(env.pending_attachments)) {
            env.pending_attachments.pop_back();
            text += " — not shown: ";
            text += *over;
            is_error = true;
        } else {
            text += " — attached below";
        }
    }

    // Lines the model still has in view are not sent again.
    if (!is_error && call->name == "read")
        read_compaction(env, *call, outcome, text);

    FinishNotes notes(env, *call, outcome, is_error);
    notes.before_event(text);
    // The front end shows the tool's own output, without the context added below.
    const std::string shown = is_error ? std::string() : text;
    // The instruction files of the touched file's directories belong to the body.
    if (!is_error && outcome.touched_file)
        instruction_files_note(env.counters.shown_instructions, env.tools->working_dir, *outcome.touched_file, text);
    // The agent's own change of an instruction file the system prompt was built from.
    if (!is_error && outcome.touched_file && (call->name == "edit" || call->name == "write"))
        instruction_table_refresh(agent::agent_turn_scratch(env.agent).assembly.sources, env.tools->working_dir,
                                  path_normalize_lexically(env.tools->working_dir, *outcome.touched_file));
    // Other sessions at work in the same repository.
    if (!is_error) {
        std::optional<std::string> command;
        if (call->name == "bash" || call->name == "job_start")
            if (auto args = json::tool_args_parse_text(call->arguments))
                if (auto value = json::tool_arg_string(*args, "command"))
                    command = std::string(*value);
        const std::filesystem::path place = outcome.touched_file && !command
            ? path_normalize_lexically(env.tools->working_dir, *outcome.touched_file)
            : env.tools->working_dir;
        peers_note(env.counters.warned_peers, call->name, place, command, text);
    }
    size_t body_end = text.size();

    // The finished-call event.
    BatchEvent event{.kind = BatchEventKind::CallFinished, .id = call->id, .name = call->name};
    event.cost = outcome.cost;
    event.cost_partial = outcome.cost_unknown;
    std::string error_body;
    if (is_error) {
        event.summary = call_error_reason(text);
        error_body = text;
        while (error_body.ends_with('\n'))
            error_body.pop_back();
        event.body = error_body;
        event.is_error = true;
    } else {
        event.head = call_result_head(shown);
        event.body = shown;
        event.line_count = call_result_line_count(shown);
    }
    env.emit(event);

    notes.after_event(text);
    if (note.kind == CallerNote::Kind::Text && !is_error && !note.text.empty()) {
        text += "\n\n";
        text += note.text;
    }
    // Remembered facts about the files the call touched.
    if (note.kind == CallerNote::Kind::Recall && !is_error && env.tools->memory)
        memory_hints_note(env.counters.memory_hints, env.tools->memory.get(), env.tools->working_dir, call->name,
                          call->arguments, recall_query(env.agent, *env.tools->memory, env.tools->todo.get()), text,
                          unix_now());

    // A long shell error the model still has in view.
    if (is_error && call->name == "bash")
        if (std::optional<std::string> pointer = repeated_shell_error(env.agent.history, call->id, text, view_pressure(env.agent))) {
            text = std::move(*pointer);
            body_end = text.size();
        }

    // The output cap: the notes stay whole.
    const uint64_t limit = env.tools->output_budget;
    const bool mcp = call->name.starts_with("mcp_");
    if (limit > 0 && text.size() > limit && (call->name == "mcp_call" || mcp || body_end <= limit))
        text = result_cap_keep_notes(std::move(text), body_end, limit);

    if (!text::utf8_is_valid(text)) // a hook's replacement
        text = text::utf8_lossy(text);
    slot = ai::ToolResultBlock{std::move(call->id), std::move(text), is_error};
}

bool BatchEnv::interrupted() const
{
    return (agent.stop && agent.stop->load()) || agent::agent_steer_cut_raised(agent);
}

void tool_name_count_add(BatchCounters& counters, std::string_view name)
{
    for (auto& [tool, count] : counters.tool_counts)
        if (tool == name) {
            if (count != UINT64_MAX)
                ++count;
            return;
        }
    counters.tool_counts.emplace_back(std::string(name), 1);
}

} // namespace quarnel::turn
