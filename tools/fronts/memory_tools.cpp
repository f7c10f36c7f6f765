#include "tools/fronts/memory_tools.h"

#include "tools/files/output_caps.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

namespace quarnel::tools {

namespace {

std::string mem_ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::optional<std::string> mem_optional_text(const json::ToolArgs& args, std::string_view key)
{
    if (std::optional<std::string_view> value = json::tool_arg_string(args, key))
        return std::string(*value);
    return std::nullopt;
}

} // namespace

uint8_t parse_fact_kind(std::optional<std::string_view> word)
{
    if (!word)
        return 3;
    const std::string lower = mem_ascii_lower(text::trim_unicode_white_space(*word));
    if (lower == "rule")
        return 0;
    if (lower == "pitfall")
        return 1;
    if (lower == "snapshot")
        return 2;
    return 3;
}

Result<std::string> MemoryService::search(std::string_view, std::optional<std::string_view>, bool)
{
    return std::unexpected(Error::not_available("memory_search"));
}

Result<MemoryWriteAnswer> MemoryService::write(const MemoryWriteRequest&)
{
    return std::unexpected(Error::not_available("memory_write"));
}

Result<MemoryRecallSettings> MemoryService::recall_settings()
{
    return std::unexpected(Error::not_available("memory recall"));
}

Result<bool> MemoryService::with_facts(const std::function<void(std::span<const MemoryFact>)>&)
{
    return std::unexpected(Error::not_available("memory recall"));
}

void MemoryService::notify() {}

std::string MemoryService::prompt_strip_wrappers(std::string_view text) { return std::string(text); }

std::vector<std::string> MemoryService::recall_tokenize(std::string_view) { return {}; }

std::vector<uint64_t> MemoryService::recall_term_fact_counts(std::span<const std::string> words)
{
    return std::vector<uint64_t>(words.size(), 0);
}

std::array<uint32_t, 3> MemoryService::recall_fact_score(const MemoryFact&, std::span<const std::string>,
                                                         std::span<const uint32_t>, uint64_t)
{
    return {0, 0, 0};
}

bool MemoryService::fact_already_shown(const MemoryFact& fact, std::span<const FactMark> marks, std::vector<FactMark>&)
{
    for (const FactMark& mark : marks)
        if (mark.key == fact.key && mark.scope == fact.scope && mark.revision >= fact.revision)
            return true;
    return false;
}

uint8_t MemoryService::anchors_state(const MemoryFact&, const std::filesystem::path&) { return 0; }

std::string MemoryService::fact_render_line(const MemoryFact& fact, bool, int64_t)
{
    return "- " + fact.key + ": " + fact.text + "\n";
}

ToolOutcome memory_search_tool(MemoryService& service, const json::ToolArgs& args, uint64_t budget)
{
    const std::string_view query = json::tool_arg_string(args, "query").value_or("");
    const std::optional<std::string_view> key = json::tool_arg_string(args, "key");
    const bool archived = json::tool_arg_bool(args, "archived").value_or(false);
    Result<std::string> found = service.search(query, key, archived);
    if (!found)
        return tool_error(found.error().message());
    return tool_text(tool_output_cap(*found, budget, "narrow the query or pass a specific key"));
}

ToolOutcome memory_write_tool(MemoryService& service, const json::ToolArgs& args)
{
    if (service.mode == MemoryWriteMode::Refused)
        return tool_error("a subagent does not write the memory: say the fact in your answer");
    const std::optional<std::string_view> scope_arg = json::tool_arg_string(args, "scope");
    const std::string_view scope = scope_arg ? text::trim_unicode_white_space(*scope_arg) : std::string_view{};
    const bool project_only =
        service.mode == MemoryWriteMode::ProjectOnly || service.mode == MemoryWriteMode::ProjectOnlyJournalled;
    if (project_only && scope == "global")
        // The one tool text that follows the person's language: a consolidation run reports it.
        return tool_error(std::string(state::translate_ui_text(
            "auto-dream changes project memory only: leave global facts as they are and name them in your summary")));
    const std::optional<std::string_view> key = json::tool_arg_string(args, "key");
    if (!key)
        return tool_missing_argument("key");
    MemoryWriteRequest request;
    if (scope.empty() || scope == "project")
        request.scope = MemoryScope::Project;
    else if (scope == "global")
        request.scope = MemoryScope::Global;
    else
        return tool_error("scope `" + std::string(scope) + "`: project or global");
    request.key = std::string(*key);
    request.text = mem_optional_text(args, "text");
    request.source = mem_optional_text(args, "source");
    request.pinned = json::tool_arg_bool(args, "pinned");
    request.deleted = json::tool_arg_bool(args, "deleted").value_or(false);
    request.verify = json::tool_arg_bool(args, "verify").value_or(false);
    request.fact_kind = parse_fact_kind(json::tool_arg_string(args, "class"));
    Result<MemoryWriteAnswer> written = service.write(request);
    if (!written)
        return tool_error(written.error().message());
    ToolOutcome outcome = tool_text(std::move(written->text));
    outcome.memory_change = std::move(written->change);
    return outcome;
}

} // namespace quarnel::tools
