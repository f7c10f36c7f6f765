/*
 * Turns the JSON arguments of a `task` call into a plan: a council seating, or a child's command
 * with its stdin text. task_plan_build checks the arguments, picks the agent type, applies the
 * advisor's state and settles model and effort before it builds the command. The advisor state and
 * the session source can change during a session, so each is copied under its own lock and used
 * after the lock is released.
 */
#include "session/task/task_plan.h"

#include "accounts/usage/active_account.h"
#include "agent/deep/deep_args.h"
#include "json/text.h"
#include "state/lang/lang.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::session {

namespace {

constexpr std::string_view TEXT_PROMPT_REQUIRED = "the `prompt` argument is required";
constexpr std::string_view TEXT_EMPTY_TASK = "empty task: the subagent has nothing to do";
constexpr std::string_view TEXT_NO_TYPE = "no subagent type `{}`; known types:{}";

} // namespace

// Returns a copy, so the caller decides on one consistent state even if it changes meanwhile.
AdvisorState advisor_state_get(TaskToolContext& context)
{
    std::lock_guard hold(context.advisor_lock);
    return context.advisor_state;
}

// The source is called outside the lock, so a slow one does not hold up task_session_source_set
// and one that comes back to this context cannot deadlock. Before a source is set, the set-up's
// values answer.
TaskSessionNow task_session_now(TaskToolContext& context)
{
    std::function<TaskSessionNow()> source;
    {
        std::lock_guard hold(context.session_lock);
        source = context.session_now;
    }
    if (source)
        return source();
    return {context.session_model, context.current_account, context.session_effort, context.council.effort};
}

void task_session_source_set(TaskToolContext& context, std::function<TaskSessionNow()> source)
{
    std::lock_guard hold(context.session_lock);
    context.session_now = std::move(source);
}

// A type's own effort wins: "high" on the type and medium in the session gives "high". The word
// "default" on the type stops the session's level from applying. With neither, the choice is the
// default-built one.
EffortChoice task_effort_choice(const std::optional<std::string>& type_effort,
                                std::optional<ai::EffortLevel> session_effort)
{
    if (type_effort) {
        if (*type_effort == "default")
            return EffortChoice{EffortChoice::Kind::Default, {}};
        return EffortChoice::named(*type_effort);
    }
    if (session_effort)
        return EffortChoice::named(std::string(ai::effort_word(*session_effort)));
    return {};
}

// Failures come back as text for the model, and no child has been started by then. A call that
// names no type gets "general".
std::expected<TaskPlan, std::string> task_plan_build(TaskToolContext& context, std::string_view arguments)
{
    const state::LangEnglishOnlyScope english;
    const std::optional<std::string> prompt_arg = json::json_object_get_string(arguments, "prompt");
    if (!prompt_arg)
        return std::unexpected(std::string(TEXT_PROMPT_REQUIRED));
    // Trimmed only for this test; the child receives the prompt with its white space.
    if (text::trim_unicode_white_space(*prompt_arg).empty())
        return std::unexpected(std::string(TEXT_EMPTY_TASK));
    const std::string type_name = json::json_object_get_string(arguments, "subagent_type").value_or("general");

    // With no council list configured, the advisors are the members.
    if (type_name == "council") {
        if (!context.council.available)
            return std::unexpected(std::string("the council is unavailable in this mode"));
        // The model's council seats only the configured models: names in its prompt do not
        // choose who sits.
        const std::vector<std::string>& members =
            !context.council.council_list.empty() ? context.council.council_list : context.council.advisor_list;
        std::expected<CouncilSeating, std::string> seating =
            council_convene_seat(members, context.council.advisor_list, *prompt_arg, false);
        if (!seating)
            return std::unexpected(std::move(seating.error()));
        return TaskPlan(std::move(*seating));
    }

    const auto found = std::find_if(context.agents.begin(), context.agents.end(),
                                    [&](const AgentType& type) { return type.name == type_name; });
    if (found == context.agents.end())
        return std::unexpected(
            state::fill_placeholders(TEXT_NO_TYPE, {type_name, agent_types_list_text(context.agents)}));
    // A copy, as the changes below are for this call only and must not reach the shared list.
    AgentType type = *found;

    if (type.name == "advisor") {
        // One copy serves both tests. Unavailable refuses the call with the stored note; with the
        // spare in use but no spare model set, the type keeps its own.
        const AdvisorState state = advisor_state_get(context);
        if (state.kind == AdvisorState::Kind::Unavailable)
            return std::unexpected(state.note);
        if (state.kind == AdvisorState::Kind::SpareInUse && context.advisor_spare) {
            type.model = *context.advisor_spare;
            // Stored on the type, so it outranks the crew's and the session's level in
            // task_effort_choice.
            if (context.spare_effort)
                type.effort = std::string(ai::effort_word(*context.spare_effort));
        }
    }

    std::string prompt = *prompt_arg;
    if (context.read_files)
        if (std::optional<std::string> brief = read_files_brief(*context.read_files, context.working_dir, prompt))
            prompt += *brief;

    // The prompt always goes through stdin: on the command line every local user could read
    // it in the process list.
    // The session's model and effort as they stand now: a `/model` or `/effort` since the last
    // subagent applies to this one.
    TaskSessionNow session = task_session_now(context);
    ChildModelChoice choice;
    choice.current_model = std::move(session.model);
    choice.current_account = std::move(session.account);
    choice.selected_account = accounts::active_account_get();
    // The settings' level for a type that names none, as the person set it last; else the session's.
    const std::optional<ai::EffortLevel> chosen = context.crew ? crew_subagent_effort(*context.crew) : std::nullopt;
    // With nothing on the type, a crew level of low beats a session level of high.
    choice.effort = task_effort_choice(type.effort, chosen ? chosen : session.effort);
    // A running research bounds its investigators by its depth; a quick one also keeps them at
    // medium effort unless the type names its own.
    if (type.name == "investigator") {
        const uint8_t published = agent::deep_depth_published();
        // Zero steps means no bound applies and the type keeps its own.
        if (const uint32_t steps = agent::deep_investigator_steps(published)) {
            type.steps = steps;
            // The published value is the depth plus one, hence the addition. This replaces even a
            // level chosen in the settings.
            if (published == uint8_t(agent::DeepDepth::Quick) + 1 && !type.effort)
                choice.effort = EffortChoice::named("medium");
        }
    }
    TaskChildPlan plan;
    // Type and choice must be final here, since the command is built from them.
    plan.command = task_child_command(context.launch, type, choice, PromptDelivery{}, std::nullopt);
    plan.stdin_text = std::move(prompt);
    return TaskPlan(std::move(plan));
}

// Reads the model back from the finished command, so the crew shows what the child is really
// started with. Without a crew or an id there is nothing to record.
void task_plan_model_note(TaskToolContext& context, std::string_view id, const TaskChildPlan& plan)
{
    if (context.crew && !id.empty())
        crew_set_model(*context.crew, id, std::string(task_command_arg(plan.command, "--model")));
}

} // namespace quarnel::session
