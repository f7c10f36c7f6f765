/*
 * Turns the known agent types and the settings into what a session needs to start subagents. The
 * types come from a process-wide catalog that can be replaced at run time and whose default
 * answers most questions with an error. subagent_setup is the centre: it adjusts the advisor type
 * first, derives the display pairs from the result, and then, if depth, types and program path
 * allow, builds the runner configuration and from that the council roles. The separate look-up for
 * a run's own type goes to the catalog directly and skips the advisor adjustment.
 */
#include "session/run/setup/agent_types.h"

#include "session/oneshot/task_events.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "platform/installed.h"

#include <algorithm>
#include <charconv>

namespace quarnel::session {

namespace {

constexpr std::string_view TEXT_NO_SUBAGENT_TYPE = "no subagent type `{}`; known types:{}";

// Ends in `Types:` with no newline, because each list entry and the council line bring their own
// leading one.
constexpr std::string_view TASK_TOOL_LEAD =
    "Run a subagent with no conversation context; returns one answer. Use `general` only for 2+ independent parts "
    "in one batch; do a single job yourself. `background: true` for a long one while you have other work: the "
    "answer comes later as a note, do not wait or start it again. It has project rules and files you read: do not "
    "restate rules or AGENTS.md. `explore` has no shell: what needs a command is not its task.\n"
    "First reply line is `[outcome: ready]`, `[outcome: blocked]`, `[outcome: failed]`, `[outcome: dropped]` or "
    "`[outcome: waiting; ask: …]` (hand `waiting` on to the person, do not answer it yourself).\n"
    "Types:";
constexpr std::string_view COUNCIL_LINE =
    "\n- council — A council of several models on a question; expensive; once per task at most.";

// Depths 0, 1 and 2 get a runner; 3 and above do not.
constexpr uint32_t TASK_DEPTH_LIMIT = 3;
constexpr uint32_t MAX_LANES = 8;
constexpr uint32_t MAX_TASK_MINUTES = 120;

// A function-local static is built on first use, so the slot already holds a default catalog
// whichever caller comes first, even during static initialisation.
platform::Installed<std::shared_ptr<AgentTypeCatalog>>& catalog_slot()
{
    static platform::Installed<std::shared_ptr<AgentTypeCatalog>> slot{std::make_shared<AgentTypeCatalog>()};
    return slot;
}

std::optional<std::string> setup_trimmed_non_blank(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

Result<std::vector<AgentType>> AgentTypeCatalog::types(const std::vector<std::filesystem::path>&)
{
    return std::unexpected(Error::not_available("agent types"));
}

Result<AgentType> AgentTypeCatalog::dream_type()
{
    return std::unexpected(Error::not_available("the dream pass"));
}

Result<std::string> AgentTypeCatalog::task_tool_schema()
{
    return std::unexpected(Error::not_available("the task tool"));
}

std::vector<std::string> AgentTypeCatalog::notes()
{
    return {};
}

std::shared_ptr<AgentTypeCatalog> agent_type_catalog()
{
    return catalog_slot().get();
}

// A null catalog puts the default one back, so callers can dereference what agent_type_catalog()
// returns.
void agent_type_catalog_install(std::shared_ptr<AgentTypeCatalog> catalog)
{
    catalog_slot().set(catalog ? std::move(catalog) : std::make_shared<AgentTypeCatalog>());
}

// The dream name is tested before the folders are read, so a type of that name in the catalog's
// list is not reached from here. A type is moved out of the local list only when it is returned,
// so the error text still lists complete entries.
Result<AgentType> run_agent_type_find(std::string_view name, AgentTypeCatalog& catalog,
                                      const std::vector<std::filesystem::path>& folders)
{
    if (name == DREAM_AGENT_TYPE)
        return catalog.dream_type();
    std::vector<AgentType> types = QUARNEL_TRY(catalog.types(folders));
    for (AgentType& type : types)
        if (type.name == name)
            return std::move(type);
    return std::unexpected(
        Error::invalid(state::translate_filled(TEXT_NO_SUBAGENT_TYPE, {name, agent_types_list_text(types)})));
}

std::string agent_types_list_text(const std::vector<AgentType>& types)
{
    std::string text;
    for (const AgentType& type : types) {
        text += "\n- ";
        text += type.name;
        if (!type.description.empty()) {
            text += " — ";
            text += type.description;
        }
    }
    return text;
}

// Touches only an entry named exactly `advisor` whose model is empty. With the setting ` m1 ` it
// gets the model `m1`; with the setting unset or blank it is dropped. An advisor that names its
// own model ignores the setting.
std::vector<AgentType> subagent_types_adjust(std::vector<AgentType> types, const state::Settings& settings)
{
    const std::optional<std::string> advisor = setup_trimmed_non_blank(settings.advisor);
    std::erase_if(types, [&](AgentType& type) {
        if (type.name != "advisor" || !type.model.empty())
            return false;
        if (!advisor)
            return true;
        type.model = *advisor;
        return false;
    });
    return types;
}

std::string task_tool_description(const std::vector<AgentType>& types)
{
    std::string text(TASK_TOOL_LEAD);
    text += agent_types_list_text(types);
    text += COUNCIL_LINE;
    return text;
}

std::shared_ptr<TaskLanes> task_lanes_new(const state::Settings& settings)
{
    auto lanes = std::make_shared<TaskLanes>();
    // Out-of-range values are pulled in rather than refused: 0 becomes 1 and 20 becomes 8. An
    // unset value keeps the record's default.
    if (settings.task_lanes)
        lanes->lanes = std::clamp<uint32_t>(*settings.task_lanes, 1, MAX_LANES);
    // The cap comes before the multiplication, so a huge setting cannot overflow: 500 minutes
    // becomes 120, or 7200 seconds, and 0 becomes 1, or 60 seconds.
    if (settings.task_minutes)
        lanes->seconds = std::max<uint32_t>(std::min(*settings.task_minutes, MAX_TASK_MINUTES), 1) * 60;
    return lanes;
}

CouncilRoles council_roles_new(const std::optional<TaskRunnerConfig>& config, const state::Settings& settings)
{
    // Without a runner the settings' roles are left out too, so an empty config means the whole
    // record is empty.
    if (!config)
        return {};
    CouncilRoles roles;
    roles.config = config;
    roles.council = settings.council;
    roles.rotation = settings.rotation;
    roles.advisor = settings.advisor;
    if (settings.advisor_effort)
        roles.advisor_effort = std::string(ai::effort_word(*settings.advisor_effort));
    return roles;
}

SubagentSetup subagent_setup(std::vector<AgentType> types, const state::Settings& settings, TaskRunnerInputs inputs)
{
    SubagentSetup out;
    // Must come first: the pairs, the advisor flag, the read-only names and the description are
    // all derived from the adjusted list.
    out.types = subagent_types_adjust(std::move(types), settings);
    for (const AgentType& type : out.types)
        out.type_pairs.emplace_back(type.name, type.description);
    // This iterator is used again for the advisor model below, so out.types must not be changed in
    // between.
    const auto advisor = std::find_if(out.types.begin(), out.types.end(),
                                      [](const AgentType& type) { return type.name == "advisor"; });
    out.advisor = advisor != out.types.end();
    // Returning here still leaves the types, pairs and advisor flag filled for display.
    // UNREADABLE_TASK_DEPTH is the largest uint32_t, so it stops here as well.
    if (inputs.task_depth >= TASK_DEPTH_LIMIT || out.types.empty() || !inputs.program)
        return out;

    TaskRunnerConfig config;
    config.cwd = std::move(inputs.cwd);
    config.api_url = std::move(inputs.api_url);
    config.account = std::move(inputs.account);
    config.replay = std::move(inputs.replay);
    config.idle_timeout_s = settings.subagent_idle.value_or(300);
    config.permission = std::move(inputs.permission);
    config.lanes = task_lanes_new(settings);
    config.program = std::move(*inputs.program);
    // Copied, not moved, because the setup keeps its own list beside the runner's.
    config.types = out.types;
    config.type_pairs = out.type_pairs;
    for (const AgentType& type : out.types)
        if (tools_all_read_only(type.tools))
            config.read_only_types.push_back(type.name);
    config.model = std::move(inputs.model);
    config.advisor_model = out.advisor ? advisor->model : config.model;
    // A fallback equal to the advisor's model is left out, since it would only name the same model
    // again. The comparison uses the trimmed text, so `m1 ` also counts as equal to `m1`.
    if (std::optional<std::string> fallback = setup_trimmed_non_blank(settings.advisor_fallback);
        fallback && *fallback != config.advisor_model)
        config.advisor_fallback = std::move(fallback);
    config.advisor_effort = settings.advisor_effort;
    config.description = task_tool_description(out.types);
    out.runner = std::move(config);
    // Reads out.runner, because config was moved from on the line before.
    out.council = council_roles_new(out.runner, settings);
    return out;
}

uint32_t task_depth_from_env(const state::EnvSource& env)
{
    const std::optional<std::string> value = env.var("QUARNEL_TASK_DEPTH");
    if (!value)
        return 0;
    const std::string_view text = text::trim_ascii_white_space(*value);
    if (text.empty())
        return 0;
    uint32_t depth = 0;
    // The end pointer is checked as well as the error, because from_chars stops quietly at the
    // first non-digit: ` 2 ` gives 2 after trimming, while `2x`, `-1` and 4294967296 all count as
    // unreadable.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), depth);
    // A depth that cannot be read is taken as deep: a run that cannot tell how deep it is
    // starts no further subagents.
    if (error != std::errc() || end != text.data() + text.size())
        return UNREADABLE_TASK_DEPTH;
    return depth;
}

} // namespace quarnel::session
