// ai/cursor/run_request.cpp: the client facts, the conversation split, the request head and
// the Run request's first envelope.
#include "ai/cursor/run_request.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "ai/h2/connection.h"
#include "ai/http/uuid.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::ai::cursor {

namespace {

using http::HttpResult;
using http::TransportError;

constexpr std::string_view QUESTION_SCHEMA =
    R"({"type":"object","properties":{"questions":{"type":"array","items":{"type":"object","properties":{"question":{"type":"string"},"header":{"type":"string","description":"<=12 chars"},"options":{"type":"array","items":{"type":"string","description":"Label — description"}},"multiSelect":{"type":"boolean"}},"required":["question","header","options"]}}},"required":["questions"]})";

constexpr size_t SMALL_FILE_LIMIT = 4096;

std::optional<std::string> cursor_small_file_text(const char* path)
{
    auto file = platform::open_read_only(path);
    if (!file)
        return std::nullopt;
    std::string text(SMALL_FILE_LIMIT, '\0');
    auto got = platform::read_some(file->get(), std::span(text.data(), text.size()));
    if (!got)
        return std::nullopt;
    text.resize(*got);
    return text;
}

bool holds_tool_result(const ChatMessage& message)
{
    for (const ContentBlock& block : message.blocks)
        if (std::holds_alternative<ToolResultBlock>(block))
            return true;
    return false;
}

std::string_view tool_name_in(const ChatMessage* assistant, std::string_view id)
{
    if (!assistant)
        return {};
    for (const ContentBlock& block : assistant->blocks)
        if (const auto* use = std::get_if<ToolUseBlock>(&block); use && use->id == id)
            return use->name;
    return {};
}

void transcript_add(std::vector<CursorHistoryEntry>& out, const ChatMessage& message, const ChatMessage* before)
{
    if (message.role == Role::User) {
        for (const ContentBlock& block : message.blocks) {
            if (const auto* text = std::get_if<TextBlock>(&block)) {
                out.push_back({.role = CURSOR_ROLE_USER, .text = text->text});
            } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
                const ChatMessage* assistant = before && before->role == Role::Assistant ? before : nullptr;
                out.push_back({.role = CURSOR_ROLE_TOOL,
                               .tool_call_id = result->tool_use_id,
                               .tool_name = tool_name_in(assistant, result->tool_use_id),
                               .result = result->content,
                               .is_error = result->is_error});
            }
        }
        return;
    }
    CursorHistoryEntry turn{.role = CURSOR_ROLE_ASSISTANT};
    for (const ContentBlock& block : message.blocks) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            if (!text->text.empty())
                turn.content.emplace_back(CursorText{text->text});
        } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
            turn.content.emplace_back(CursorToolCall{use->id, use->name, use->arguments});
        }
    }
    out.push_back(std::move(turn));
}

} // namespace

provider::CursorFacts cursor_client_facts_of(std::optional<std::string_view> os_release, std::string_view workspace,
                                             std::optional<std::string_view> shell_variable,
                                             std::string_view chosen_shell,
                                             std::optional<std::string_view> localtime_target)
{
    provider::CursorFacts facts;
    // The client's facts name the system it runs on.
    std::string os = "linux";
    const std::string_view release = os_release ? text::trim_ascii_white_space(*os_release) : std::string_view();
    if (!release.empty())
        os += " " + std::string(release);
    facts.os = std::string(text::trim_ascii_white_space(os));
    facts.workspace = text::utf8_lossy(workspace);
    if (shell_variable && !shell_variable->empty() && text::utf8_is_valid(*shell_variable))
        facts.shell = std::string(*shell_variable);
    else if (!chosen_shell.empty())
        facts.shell = std::string(chosen_shell);
    else
        facts.shell = "powershell.exe";
    facts.time_zone = "UTC";
    if (localtime_target) {
        constexpr std::string_view MARK = "zoneinfo/";
        if (const size_t at = localtime_target->find(MARK); at != std::string_view::npos)
            facts.time_zone = std::string(localtime_target->substr(at + MARK.size()));
    }
    return facts;
}

provider::CursorFacts cursor_client_facts_new(std::string_view chosen_shell)
{
    const std::optional<std::string> release = cursor_small_file_text("/proc/sys/kernel/osrelease");
    std::error_code ignored;
    const std::string workspace = std::filesystem::current_path(ignored).string();
    const std::optional<std::string> shell = platform::env_var("SHELL");
    const std::optional<std::filesystem::path> zone = platform::read_symlink("/etc/localtime");
    std::optional<std::string> zone_text;
    if (zone)
        zone_text = zone->string();
    return cursor_client_facts_of(release, workspace, shell, chosen_shell, zone_text);
}

HttpResult<std::string> request_id_new()
{
    auto id = http::uuid_v4_string();
    if (!id)
        return std::unexpected(TransportError::network("cannot make a request id: " + id.error().message()));
    return std::move(*id);
}

CursorSplit cursor_conversation_split(std::span<const ChatMessage> messages)
{
    CursorSplit split;
    size_t kept = messages.size();
    if (!messages.empty() && !holds_tool_result(messages.back())) {
        const ChatMessage& last = messages.back();
        kept = messages.size() - 1;
        if (last.role == Role::User) {
            bool first = true;
            for (const ContentBlock& block : last.blocks) {
                if (const auto* text = std::get_if<TextBlock>(&block)) {
                    if (!first)
                        split.user_text += "\n\n";
                    split.user_text += text->text;
                    first = false;
                }
            }
        }
    }
    for (size_t i = 0; i < kept; ++i)
        transcript_add(split.transcript, messages[i], i > 0 ? &messages[i - 1] : nullptr);
    return split;
}

std::vector<CursorToolEntry> cursor_tool_entries(std::span<const OfferedToolRow> tools)
{
    std::vector<CursorToolEntry> entries;
    entries.reserve(tools.size());
    for (const OfferedToolRow& tool : tools)
        entries.push_back({.name = tool.name,
                           .description = tool.description,
                           .server_name = CURSOR_TOOL_SERVER,
                           .schema = tool.name == "question" ? QUESTION_SCHEMA : std::string_view(tool.schema)});
    return entries;
}

std::vector<std::pair<std::string, std::string>> cursor_request_headers(std::string_view token,
                                                                         std::string_view request_id,
                                                                         std::string_view time_zone)
{
    std::vector<std::pair<std::string, std::string>> headers = {
        {"authorization", "Bearer " + std::string(token)},
        {"x-ghost-mode", "true"},
        {"x-cursor-client-version", std::string(CURSOR_CLIENT_VERSION)},
        {"x-cursor-client-type", "cli"},
        {"x-cursor-streaming", "true"},
        {"x-request-id", std::string(request_id)},
        {"x-original-request-id", std::string(request_id)},
        {"content-type", "application/connect+proto"},
        {"connect-protocol-version", "1"},
        {"connect-accept-encoding", "gzip"},
    };
    if (!time_zone.empty())
        headers.emplace_back("x-cursor-timezone", std::string(time_zone));
    return headers;
}

TransportError cursor_encode_failure(const ProtoError& error)
{
    if (error.kind == ProtoErrorKind::MessageTooLarge)
        return TransportError::too_large(std::string(TEXT_CURSOR_INPUT_TOO_LONG));
    return TransportError::bad_answer("Cursor: " + std::string(proto_error_text(error.kind)));
}

HttpResult<std::unique_ptr<provider::CursorRunState>>
cursor_request_build(provider::CursorSessionState& state, const CursorTurnRequest& request,
                     const http::SharedFlag& cancel)
{
    const provider::CursorFacts facts = request.facts ? *request.facts : provider::CursorFacts{};
    // Everything that can fail without the network is checked before the connection opens.
    const std::string request_id = QUARNEL_TRY(request_id_new());
    const std::string message_id = QUARNEL_TRY(request_id_new());
    const auto headers = cursor_request_headers(request.token, request_id, facts.time_zone);

    CursorSplit split = cursor_conversation_split(request.messages);
    CursorRunRequest run{.message_text = split.user_text,
                         .message_id = message_id,
                         .mode = 1,
                         .history = std::move(split.transcript),
                         .model = request.model,
                         .tools = cursor_tool_entries(request.tools)};
    const bool has_prompt = request.system && !request.system->empty();
    if (has_prompt) {
        const bool refused = std::ranges::find(state.refused_prompt_keys, request.conversation_key) !=
                             state.refused_prompt_keys.end();
        run.placement = refused ? CursorSystemPromptPlacement::InField29 : CursorSystemPromptPlacement::InField8;
        run.system_prompt = *request.system;
    }
    if (auto encoded = cursor_message_encode(run, state.reply); !encoded)
        return std::unexpected(cursor_encode_failure(encoded.error()));

    h2::H2Connection connection = QUARNEL_TRY(state.connector(cancel));
    QUARNEL_TRY(h2::h2_open_request(connection, state.path, state.authority, headers));
    QUARNEL_TRY(h2::h2_send_message(connection, state.reply));

    auto opened = std::make_unique<provider::CursorRunState>(provider::CursorRunState{.stream = std::move(connection)});
    opened->model = std::string(request.model);
    opened->conversation_key = std::string(request.conversation_key);
    opened->facts = facts;
    opened->prompt_in_field_8 = run.placement == CursorSystemPromptPlacement::InField8;
    return opened;
}

} // namespace quarnel::ai::cursor
