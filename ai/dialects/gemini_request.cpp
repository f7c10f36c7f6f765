/*
 * Writes the request body member by member: system instruction, contents, tools, then generation
 * settings. request_write_gemini drives the order and leaves the history to gemini_history_write,
 * while each tool schema passes through gemini_schema_for_request before it is embedded. The
 * writer's offsets are taken from the buffer size as the body grows, so those assignments have to
 * keep their place among the writes. Empty optional sections are left out, but generationConfig is
 * written even when it has no members.
 */
#include "ai/dialects/gemini_request.h"

#include "ai/dialects/gemini_contents.h"
#include "ai/dialects/gemini_schema.h"

namespace quarnel::ai {

namespace {

using json::JsonWriter;

// Call it only with a tool or web search present; otherwise it leaves an empty tools array. Search
// gets an entry of its own beside the function declarations, and toolConfig is written only when
// functions are declared.
void gemini_tools_write(JsonWriter& w, const ProviderRequest& request)
{
    json::jsonw_key(w, "tools");
    json::jsonw_begin_array(w);
    if (request.web_search_enabled)
        json::jsonw_raw(w, "{\"google_search\":{}}");
    if (!request.tools.empty()) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "function_declarations");
        json::jsonw_begin_array(w);
        for (const auto& tool : request.tools) {
            json::jsonw_begin_object(w);
            member_string_write(w, "name", tool.name);
            member_string_write(w, "description", tool.description);
            json::jsonw_key(w, "parameters");
            tool_schema_write(w, gemini_schema_for_request(tool.schema));
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    if (request.tools.empty())
        return;
    if (request.web_search_enabled) {
        json::jsonw_key(w, "toolConfig");
        json::jsonw_raw(w, request.tool_choice_none
                               ? "{\"includeServerSideToolInvocations\":true,\"functionCallingConfig\":{\"mode\":\"NONE\"}}"
                               : "{\"includeServerSideToolInvocations\":true}");
    } else if (request.tool_choice_none) {
        json::jsonw_key(w, "toolConfig");
        json::jsonw_raw(w, "{\"functionCallingConfig\":{\"mode\":\"NONE\"}}");
    }
}

void thinking_config_write(JsonWriter& w, const RequestControls& controls)
{
    const auto& effort = controls.reasoning_effort;
    const auto& mode = controls.thinking_mode;
    const auto& budget = controls.thinking_budget;
    // Summaries open the object by themselves only when switched on and flagged as standing alone;
    // otherwise includeThoughts merely accompanies another setting.
    const bool summaries_alone = controls.thinking_summaries == true && controls.thinking_summaries_alone;
    if (!effort && !mode && !budget && !summaries_alone)
        return;
    json::jsonw_key(w, "thinkingConfig");
    json::jsonw_begin_object(w);
    // An effort wins over both the mode and the budget: a budget given along with it is not
    // written.
    if (effort) {
        member_string_write(w, "thinkingLevel", *effort);
    } else if (!mode) {
        if (budget) {
            json::jsonw_key(w, "thinkingBudget");
            json::jsonw_u64(w, *budget);
        }
    } else if (mode->kind != ThinkingMode::Kind::Custom) {
        json::jsonw_key(w, "thinkingBudget");
        // An explicit budget replaces the number the mode would give, also for Disabled. The
        // signed writer is needed for the -1.
        if (budget)
            json::jsonw_u64(w, *budget);
        else
            json::jsonw_i64(w, mode->kind == ThinkingMode::Kind::Disabled ? 0 : -1);
    } else {
        member_string_write(w, "thinkingLevel", mode->custom);
    }
    if (controls.thinking_summaries) {
        json::jsonw_key(w, "includeThoughts");
        json::jsonw_bool(w, *controls.thinking_summaries);
    }
    json::jsonw_end_object(w);
}

} // namespace

void request_write_gemini(JsonWriter& w, const ProviderRequest& request)
{
    const RequestControls& controls = request_controls(request);
    json::jsonw_begin_object(w);
    if (!request.system.empty()) {
        json::jsonw_key(w, "system_instruction");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "parts");
        json::jsonw_begin_array(w);
        json::jsonw_begin_object(w);
        member_string_write(w, "text", request.system);
        json::jsonw_end_object(w);
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
    }
    w.messages_start = w.buffer.size();
    json::jsonw_key(w, "contents");
    json::jsonw_begin_array(w);
    gemini_history_write(w, request.messages, request.provider, request.model,
                         controls.function_response_key ? std::string_view(*controls.function_response_key)
                                                        : std::string_view("result"),
                         true);
    // Taken before the closing bracket, while messages_start precedes the "contents" key, so the
    // range covers the key, the opening bracket and the messages but not the end of the array.
    w.messages_end = w.buffer.size();
    json::jsonw_end_array(w);
    if (!request.tools.empty() || request.web_search_enabled)
        gemini_tools_write(w, request);
    json::jsonw_key(w, "generationConfig");
    json::jsonw_begin_object(w);
    if (controls.max_tokens) {
        json::jsonw_key(w, "maxOutputTokens");
        json::jsonw_u64(w, *controls.max_tokens);
    }
    if (request.temperature && controls.temperature_allowed) {
        json::jsonw_key(w, "temperature");
        json::jsonw_f64(w, *request.temperature);
    }
    thinking_config_write(w, controls);
    json::jsonw_end_object(w);
    json::jsonw_end_object(w);
}

} // namespace quarnel::ai
