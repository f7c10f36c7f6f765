/*
 * Runs one summary request over a copy of the history and checks the shape of the answer. The
 * session's own model and account get the history as it is, with the extras of an ordinary
 * request. Any other target gets calls and results rewritten as text, and no extras. The listener
 * hears the attempt before the request is built, then the usage and the report, both for a failed
 * exchange too. Those two come before the shape check, so a summary that is refused has still been
 * accounted for.
 */
#include "agent/compaction_summary.h"

#include "agent/turn_event.h"
#include "accounts/catalog/lookups.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/catalog/usage_cost.h"
#include "agent/agent_session.h"
#include "agent/answer_checks.h"
#include "agent/effort_words.h"
#include "agent/request_assembly.h"
#include "agent/context/history_size.h"
#include "agent/journal/signature.h"
#include "agent/persona_prompt.h"
#include "agent/planning/side_request.h"
#include "agent/request_prepare.h"
#include "state/models/model_ref.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <chrono>
#include <variant>

namespace quarnel::agent {

namespace {

// The required headings in their order. A line has to equal the entry at `matched` in full, so
// other letter case or added words count as a mismatch.
constexpr auto SUMMARY_HEADINGS = text::pack_texts([] {
    return std::array<std::string_view, 6>{
        "## Goal", "## Constraints", "## Decisions", "## Files and Checks", "## Unresolved Issues", "## Next Steps"};
});
// Kept out of the required list so that a summary without it still passes.
constexpr std::string_view OPTIONAL_HEADING = "## Rejected Approaches";

std::string_view trim_ascii_end(std::string_view text)
{
    while (!text.empty() && text::is_ascii_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The copy a foreign compactor receives: no thinking, and calls and results as plain text.
void history_to_recorded_text(std::vector<ai::ChatMessage>& history)
{
    history_strip_thinking(history);
    for (ai::ChatMessage& message : history)
        for (ai::ContentBlock& block : message.blocks) {
            // `call` and `result` point into the block that the assignment overwrites. The new
            // text is complete before that happens, and neither pointer may be used afterwards.
            if (const auto* call = std::get_if<ai::ToolUseBlock>(&block))
                block = ai::TextBlock{recorded_tool_call_text(*call, call->arguments)};
            else if (const auto* result = std::get_if<ai::ToolResultBlock>(&block))
                block = ai::TextBlock{recorded_tool_result_text(*result, result->content)};
        }
}

using Failure = std::unexpected<std::string>;

// The compactor's catalog row: its output number (the output room, as for every request) caps the configured max_tokens; a compactor
// that gets the history as text takes the row's effort levels less the refused ones (none
// without a row).
// Answers the row's list prices, none without a row.
std::optional<accounts::CatalogPrices> compactor_catalog_limits(TurnModel& settings,
                                                                const std::optional<std::filesystem::path>& catalog_dir,
                                                                std::string_view account, bool converted)
{
    std::optional<accounts::CatalogModelRow> row;
    if (catalog_dir)
        row = accounts::catalog_model_entry(accounts::models_catalog_read_or_empty(*catalog_dir), account,
                                            state::model_ref_split(settings.name).name);
    // A room of 0 sets no cap, as the minimum would otherwise be 0. The value is clamped before it
    // is narrowed, because 4294967296 cast to 32 bits would become 0. A configured limit of 32000
    // with a room of 8192 becomes 8192.
    if (row && row->room != 0) {
        const uint32_t cap = static_cast<uint32_t>(std::min<uint64_t>(row->room, UINT32_MAX));
        settings.default_output_limit = std::min(settings.default_output_limit, cap);
    }
    // The session's own model keeps the effort set of its record. Only the low six bits of the
    // refused mask count: efforts 0b0111 with refused 0b0100 leave 0b0011.
    if (converted)
        settings.effort_set =
            row ? static_cast<ai::EffortSet>(row->efforts & ~(row->refused & 0x3f)) : ai::EffortSet{0};
    if (!row)
        return std::nullopt;
    return accounts::CatalogPrices{row->input, row->output, row->cached};
}

} // namespace

// The id stays in the text so that a call and its result can still be matched once neither is a
// structured block.
std::string recorded_tool_call_text(const ai::ToolUseBlock& call, std::string_view arguments)
{
    std::string text = "Recorded tool call ";
    text += call.name;
    text += " (";
    text += call.id;
    text += "): ";
    text += arguments;
    return text;
}

std::string recorded_tool_result_text(const ai::ToolResultBlock& result, std::string_view content)
{
    std::string text = "Recorded tool result (";
    text += result.tool_use_id;
    text += result.is_error ? ", error=true): " : ", error=false): ";
    text += content;
    return text;
}

SideRequestExtras session_side_extras(AgentState& agent, SideRequestProvider& provider,
                                      std::span<const ai::ChatMessage> copy, const TurnModel& settings)
{
    SideRequestExtras extras;
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    extras.tools =
        offered_tools_with_extra(assembly.tools.offered_tools, assembly.extra_tools, assembly.extra_tool_offered);
    const std::string_view provider_word = account_provider(agent.account_text);
    const bool native = turn_provider_is_anthropic_native(assembly.not_anthropic_native, agent.account_text,
                                                          assembly.identity_has_anthropic_native_rows);
    const uint64_t threshold = fold_threshold_tokens(assembly.fold_setting, agent.context_gate.window_known,
                                                     agent.context_gate.window, provider_word);
    extras.context_clearing = context_management_values(native, threshold, extras.tools);
    extras.server_search_on = assembly.server_search_on;
    // Taken from the copy that will be sent, not from the session's history, so the caller appends
    // the instruction before it calls this.
    extras.foreign_thinking =
        history_foreign_thinking_flags(copy, provider_word, assembly.foreign_bound_a, assembly.foreign_bound_b);
    VerbosityInputs words;
    words.dialect = provider.wire_dialect();
    words.provider = provider_word;
    words.model = state::model_ref_split(agent.model).name;
    words.refused = agent.observations.switches.verbosity_off;
    words.session = assembly.verbosity;
    words.per_model = &assembly.model_verbosity;
    extras.verbosity = verbosity_word_for_request(words);
    // The persona prompt of the session's requests, so that the summary request shares their
    // cached head.
    if (execution_overlay_applies(assembly.overlay, provider_word, agent.model)) {
        std::optional<std::string_view> duties;
        if (assembly.duties)
            duties = assembly.duties->text;
        PersonaCache persona;
        // The persona cache is local to this block, so the composed text is copied into the
        // extras, which outlive it.
        const ComposedPrompt composed =
            persona_system_prompt(persona, settings.system_prompt, settings.prompt_sections, duties);
        extras.system_prompt = std::string(composed.text);
        extras.system_split = composed.split;
    } else if (assembly.duties && !assembly.overlay.persona_suppressed) {
        // The duties stand where the session's requests carry them; the answer is no turn's
        // final one, so it is not asked for the follow-ups block.
        extras.system_prompt =
            session_side_instructions(assembly, follow_ups_instruction_cut(settings.system_prompt), {});
    }
    extras.prompt_caching = true;
    return extras;
}

std::expected<std::string, std::string> compaction_summary_request(AgentState& agent, SideRequestProvider& provider,
                                                                   std::string_view model, std::string_view account,
                                                                   std::span<const ai::ChatMessage> history,
                                                                   std::string_view instruction, bool attempt,
                                                                   TurnListener& listener, const SideStream* stream)
{
    // A compaction that is already stopped ends here without announcing an attempt.
    if (agent.stop && agent.stop->load())
        return Failure(std::string(TEXT_COMPACT_STOPPED));
    listener.on_event({TurnEventKind::CompactAttempt, CompactAttemptPayload{attempt}});
    // The flag is looked at again because the listener has just run and time has passed. When the
    // agent has no flag, one is made and left on the agent, so that the request below can be
    // stopped while it runs.
    if (!agent.stop)
        agent.stop = std::make_shared<std::atomic<bool>>(false);
    else if (agent.stop->load())
        return Failure(std::string(TEXT_COMPACT_STOPPED));

    // The rewriting and the added instruction touch only this copy; the caller's history stays as
    // it was, also on failure.
    std::vector<ai::ChatMessage> copy(history.begin(), history.end());
    // One difference is enough: the same model on another account also gets the history as text.
    const bool converted = model != agent.model || account != agent.account_text;
    if (converted)
        history_to_recorded_text(copy);
    history_add_user_text(copy, instruction);

    // Starts from the session's own record, so whatever is not overwritten below stays the
    // session's, even for another model. The name has to be set before the catalog lookup, which
    // reads it from these settings.
    TurnModel settings = agent.model_record;
    settings.name = std::string(model);
    const std::optional<accounts::CatalogPrices> prices =
        compactor_catalog_limits(settings, agent.catalog_dir, account, converted);

    // The session's own model on its own account gets the request as an ordinary one would go
    // out, so that the history's calls stay valid and the conversation's prompt cache serves it.
    SideRequestExtras extras;
    // Comes after the instruction was appended and the limits were applied, since both the copy
    // and the settings are read here.
    if (!converted)
        extras = session_side_extras(agent, provider, copy, settings);
    // These back ends run a whole agent of their own.
    const std::string_view compactor_provider = account_provider(account);
    const bool delegated = compactor_provider == "agy-cli" || compactor_provider == "claude-code";

    // The session's conversation id lets a provider reuse the prompt cache of the history.
    provider.set_thread_id(agent.thread_id);
    // Started right before the send, so the reported duration leaves out the time spent preparing
    // the copy.
    const auto started = std::chrono::steady_clock::now();
    SideResult answer =
        side_request_run(provider, settings, account, copy, agent.stop, converted ? nullptr : &extras, delegated,
                         SideSend::Conversation, stream);

    TurnSignature report;
    report.subject = SignatureSubject::Fold;
    report.models.push_back({std::string(model), false, false, std::nullopt});
    report.duration_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    report.requests = 1;
    if (answer) {
        // A reference into the answer: the cost is stored there first, so that the copies of the
        // usage in the report and in the usage event both carry it.
        ai::Usage& usage = answer->usage;
        usage.cost = accounts::compute_usage_cost(prices, account, usage);
        report.input = usage.input;
        report.output = usage.output;
        report.thinking = usage.reasoning;
        report.request = usage;
        report.cost = usage.cost;
        report.cost_partial = usage.cost_partial;
        report.cache_read = usage.cache_read;
        report.cache_write = usage.cache_write;
        if (answer->stop_reason != ai::STOP_REASON_NONE)
            report.stop = static_cast<ai::StopReason>(answer->stop_reason);
    }
    // A failed exchange reports no usage, and no cost.
    CompactUsagePayload used{ai::Usage{}, std::nullopt, std::string(model), converted};
    if (answer) {
        used.usage = answer->usage;
        used.cost = answer->usage.cost;
        used.answered = true;
    }
    listener.on_event({TurnEventKind::CompactUsage, std::move(used)});
    // The payload points to the local report, which ends with this function; a listener that wants
    // to keep it must copy it during the call.
    listener.on_event({TurnEventKind::SummaryReport, SummaryReportPayload{&report}});
    if (!answer)
        return Failure(std::move(answer.error()));
    return compaction_summary_validate(answer->text);
}

// Reads the body line by line. `matched` counts the required headings seen, `content` tells
// whether the current section has text yet, and `fence` holds the mark of an open code block, or
// 0.
std::expected<std::string, std::string> compaction_summary_validate(std::string_view text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(text);
    // Measured after trimming and with the marker line included; exactly 32768 bytes still pass.
    if (trimmed.size() > COMPACT_SUMMARY_MAX_BYTES)
        return Failure("summary exceeds the 32 KiB safety limit");
    // The size test comes first so that the index of the byte before the marker cannot wrap below
    // zero. That byte must be a newline, so a marker at the end of a text line is refused.
    const size_t marker = COMPACT_COMPLETE_MARKER.size();
    if (trimmed.size() <= marker || !trimmed.ends_with(COMPACT_COMPLETE_MARKER)
        || trimmed[trimmed.size() - marker - 1] != '\n')
        return Failure("summary is incomplete");
    const std::string_view body = trim_ascii_end(trimmed.substr(0, trimmed.size() - marker - 1));
    // Searched as plain bytes, so a second marker is refused in the middle of a line or inside a
    // code block too.
    if (body.find(COMPACT_COMPLETE_MARKER) != std::string_view::npos)
        return Failure("summary has repeated completion markers");

    size_t matched = 0;
    bool content = false;
    char fence = 0;
    bool optional_seen = false;
    for (size_t pos = 0; pos <= body.size();) {
        size_t end = body.find('\n', pos);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view line = body.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);

        // Too short for a heading or a fence, but "ok" or "-" still counts as content of its
        // section.
        if (line.size() < 3) {
            if (!line.empty()) {
                if (!fence && matched == 0)
                    return Failure("summary has a preamble");
                content = true;
            }
            continue;
        }
        // Only the same mark closes a block: inside one opened with ~~~, a line of backticks is
        // content.
        if (line.starts_with("```") || line.starts_with("~~~")) {
            content = true;
            if (!fence)
                fence = line[0];
            else if (fence == line[0])
                fence = 0;
            continue;
        }
        // Headings quoted inside a code block are content and do not move the section count.
        if (fence) {
            content = true;
            continue;
        }
        // Judges the section that ends here, before `content` is cleared for the next one. A line
        // starting with "### " does not match and counts as content.
        if (line.starts_with("## ")) {
            if (matched > 0 && !content)
                return Failure("summary has an empty section");
            content = false;
            // Three matches mean the Decisions section has just ended. `matched` stays at 3, so
            // "## Files and Checks" must still follow. A second such heading falls through to the
            // order check and is refused.
            if (matched == 3 && !optional_seen && line == OPTIONAL_HEADING) {
                optional_seen = true;
                continue;
            }
            // The bound is tested first, so a further heading after the sixth is refused without
            // reading past the list.
            if (matched >= SUMMARY_HEADINGS.size() || line != SUMMARY_HEADINGS[matched])
                return Failure("summary sections are missing or out of order");
            ++matched;
            continue;
        }
        if (matched == 0)
            return Failure("summary has a preamble");
        content = true;
    }
    // No heading follows the last section, so its content is checked here. A block left open would
    // have hidden the headings after it.
    if (matched != SUMMARY_HEADINGS.size() || !content || fence)
        return Failure("summary is incomplete");
    return std::string(body);
}

} // namespace quarnel::agent
