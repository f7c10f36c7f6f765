#include "session/run/setup/offered_tools.h"

#include "text/packed_rows.h"
#include "text/packed_texts.h"
#include "tools/dispatch/tool_catalogue.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace quarnel::session {

namespace {

// The tools every session offers first, in this order; their rows are the tool catalogue's.
constexpr auto BASE_TOOL_NAMES = text::pack_texts(
    [] { return std::array<std::string_view, 7>{"read", "write", "edit", "grep", "find", "bash", "todo"}; });

struct ToolGuidanceRow {
    std::string_view tool;
    std::string_view line;
};

constexpr auto each_tool_guidance_text = [](auto& row, auto&& text) {
    text(row.tool);
    text(row.line);
};
constexpr auto TOOL_GUIDANCE_PACKED = text::pack_rows(
    [] {
        return std::array<ToolGuidanceRow, 10>{{
            {"read",
             "read: symbol= a def, batch FILE:A-B, or offset/limit; find/symbol for unknown paths, never guess; no "
             "cat/head/sed."},
            {"edit", "edit: re-read if modified or old missed; group file hunks via edits:[]; smallest unique old."},
            {"write", "write: new/full rewrites."},
            {"grep", "grep: code/log contents, not via bash."},
            {"find", "find: files, not via bash."},
            {"bash",
             "bash: build/test/git/otherwise unavailable work; no cd to cwd; --help before guessing flags, inspect "
             "stderr before reruns, no | head with pipefail."},
            {"todo", "todo: [] clears; known id: omit text."},
            {"question", "question: recap first."},
            {"memory_write",
             "memory_search/memory_write: search first; save rules, pitfall.* & scope:global (<=1024 chars)."},
            {"send_message", "list_agents/send_message: check for neighboring agents that can help or share context; "
                             "coordinate shared files/worktrees and reply concisely."},
        }};
    },
    each_tool_guidance_text);
constexpr text::RowsView<text::packed_rows<TOOL_GUIDANCE_PACKED, decltype(each_tool_guidance_text)>> TOOL_GUIDANCE{};

// The tool families an agent type's list switches: a family stays only when the list names it.
struct TypeToolFamily {
    std::string_view name;
    std::array<std::string_view, 3> members;
};
constexpr auto each_family_text = [](TypeToolFamily& row, auto&& text) {
    text(row.name);
    text(row.members[0]);
    text(row.members[1]);
    text(row.members[2]);
};
constexpr auto TYPE_FAMILIES_PACKED = text::pack_rows([] { return std::array<TypeToolFamily, 11>{{
    {"web_search", {"web_search"}},
    {"web_fetch", {"web_fetch"}},
    {"image_generate", {"image_generate"}},
    {"question", {"question"}},
    {"send_message", {"send_message", "list_agents"}},
    {"job_output", {"job_output"}},
    {"memory_search", {"memory_search", "memory_write"}},
    {"session_search", {"session_search"}},
    {"cron_create", {"cron_create", "cron_list", "cron_delete"}},
    {"book_search", {"book_search", "book_read"}},
    {"bash", {"bash"}},
}}; }, each_family_text);
// Kept packed, so the loader writes no pointer of the table at start-up.
constexpr text::RowsView<text::packed_rows<TYPE_FAMILIES_PACKED, decltype(each_family_text)>> TYPE_FAMILIES{};

bool guidance_list_names(const std::vector<std::string>& list, std::string_view name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The family a tool belongs to; none for a tool no type list can switch off.
std::optional<std::string_view> type_tool_family(std::string_view tool)
{
    if (tool.starts_with("linear_"))
        return tool;
    for (const TypeToolFamily& family : TYPE_FAMILIES)
        for (const std::string_view member : family.members)
            if (!member.empty() && member == tool)
                return family.name;
    return std::nullopt;
}

bool setup_row_offered(const std::vector<ai::OfferedToolRow>& offered, std::string_view name)
{
    return std::any_of(offered.begin(), offered.end(), [&](const ai::OfferedToolRow& row) { return row.name == name; });
}

} // namespace

Result<std::vector<ai::OfferedToolRow>> SessionToolRows::session_search_rows()
{
    const tools::CatalogueRow* row = tools::tool_catalogue_row("session_search");
    if (!row)
        return std::unexpected(Error::not_available("the session search tool"));
    return std::vector<ai::OfferedToolRow>{{std::string(row->name), std::string(row->description), std::string(row->schema)}};
}

namespace {

// The catalogue's rows of a family of tools, all or none.
Result<std::vector<ai::OfferedToolRow>> catalogue_rows(std::initializer_list<std::string_view> names,
                                                       std::string_view family)
{
    std::vector<ai::OfferedToolRow> rows;
    for (const std::string_view name : names) {
        const tools::CatalogueRow* row = tools::tool_catalogue_row(name);
        if (!row)
            return std::unexpected(Error::not_available(std::string(family)));
        rows.push_back({std::string(row->name), std::string(row->description), std::string(row->schema)});
    }
    return rows;
}

} // namespace

Result<std::vector<ai::OfferedToolRow>> SessionToolRows::memory_rows()
{
    return catalogue_rows({"memory_search", "memory_write"}, "the memory tools");
}

Result<std::vector<ai::OfferedToolRow>> SessionToolRows::ssh_rows()
{
    return catalogue_rows({"ssh_run", "ssh_put", "ssh_get", "ssh_close"}, "the ssh tools");
}

std::shared_ptr<SessionToolRows> session_tool_rows()
{
    static const std::shared_ptr<SessionToolRows> rows = std::make_shared<SessionToolRows>();
    return rows;
}

std::vector<ai::OfferedToolRow> base_tool_rows(tools::ShellKind shell)
{
    std::vector<ai::OfferedToolRow> rows;
    rows.reserve(BASE_TOOL_NAMES.size());
    for (const std::string_view name : BASE_TOOL_NAMES) {
        const tools::CatalogueRow* row = tools::tool_catalogue_row(name);
        if (!row)
            fatal("a base tool has no catalogue row");
        rows.push_back({std::string(row->name),
                        std::string(name == "bash" ? tools::bash_tool_description_for(shell) : row->description),
                        std::string(row->schema)});
    }
    return rows;
}

std::vector<ExtraTool> extra_tools_merge(const std::vector<ProviderRows>& providers)
{
    std::vector<ExtraTool> merged;
    for (size_t index = 0; index < providers.size(); ++index)
        for (const ai::OfferedToolRow& row : providers[index].rows) {
            const bool taken = std::any_of(merged.begin(), merged.end(),
                                           [&](const ExtraTool& tool) { return tool.row.name == row.name; });
            if (!taken)
                merged.push_back({row, index});
        }
    return merged;
}

bool type_allows(const std::optional<std::vector<std::string>>& type_tools, std::string_view name)
{
    if (!type_tools)
        return true;
    const std::optional<std::string_view> family = type_tool_family(name);
    return !family || guidance_list_names(*type_tools, *family);
}

void rows_add_missing(std::vector<ai::OfferedToolRow>& offered, std::vector<ai::OfferedToolRow> rows)
{
    for (ai::OfferedToolRow& row : rows)
        if (!setup_row_offered(offered, row.name))
            offered.push_back(std::move(row));
}

void ssh_rows_add(std::vector<ai::OfferedToolRow>& offered, SessionToolRows& rows)
{
    if (!setup_row_offered(offered, "bash") || setup_row_offered(offered, "ssh_run"))
        return;
    if (Result<std::vector<ai::OfferedToolRow>> ssh = rows.ssh_rows())
        rows_add_missing(offered, std::move(*ssh));
}

bool send_message_offered(const LateToolFacts& facts)
{
    const bool peers_on = !facts.settings || facts.settings->peers != state::SettingToggle::Off;
    return facts.kind == InvocationKind::Interactive && type_allows(facts.type_tools, "send_message") && peers_on &&
           facts.data_dir_known;
}

bool question_offered(const LateToolFacts& facts)
{
    if (!type_allows(facts.type_tools, "question"))
        return false;
    switch (facts.kind) {
    case InvocationKind::Rpc:
        return facts.questions_flag;
    case InvocationKind::Interactive:
        return !facts.settings || facts.settings->questions != state::SettingToggle::Off;
    default:
        return false;
    }
}

std::vector<std::string> offered_tool_names(const std::vector<ai::OfferedToolRow>& offered,
                                            const std::vector<std::string>& other_names, const LateToolFacts& facts)
{
    std::vector<std::string> names;
    names.reserve(offered.size() + other_names.size() + 2);
    for (const ai::OfferedToolRow& row : offered)
        names.push_back(row.name);
    names.insert(names.end(), other_names.begin(), other_names.end());
    if (send_message_offered(facts))
        names.emplace_back("send_message");
    if (question_offered(facts))
        names.emplace_back("question");
    return names;
}

std::string tool_guidance_text(const std::vector<std::string>& names)
{
    std::string text;
    for (const ToolGuidanceRow& row : TOOL_GUIDANCE) {
        if (!guidance_list_names(names, row.tool))
            continue;
        if (!text.empty())
            text += '\n';
        text += row.line;
    }
    return text;
}

size_t expected_prompt_length(std::string_view guidance_text)
{
    return guidance_text.empty() ? 1625 : 1625 + 10 + guidance_text.size();
}

} // namespace quarnel::session
