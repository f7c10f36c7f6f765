// keys/commands/deep_command.cpp: `/deep` and its research turn.
#include "keys/commands/deep_command.h"

#include <variant>

#include "agent/deep/deep_args.h"
#include "agent/planning/artifact_names.h"
#include "app/goal_cycle.h"
#include "app/notices.h"
#include "keys/app_helpers.h"
#include "keys/commands/prompt_commands.h"
#include "keys/inquiry_outcomes.h"
#include "keys/inquiry_state.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"

namespace quarnel::keys {

namespace {

constexpr std::string_view DEEP_ACTIVE_PROBLEM = "Deep-research the active problem in this conversation.";

// What each depth asks of the research.
constexpr std::string_view DEEP_DEPTH_RULES[4] = {
    "Depth: quick (under two minutes). One pass: the likeliest explanation with the evidence that settles it; no "
    "subagents.",
    "Depth: standard. Two or three independent hypotheses, each tested against the code, logs or a reproduction; "
    "hand independent ones to `task` subagents in parallel.",
    "Depth: thorough. Every plausible hypothesis, each tested by its own `task` subagent; look for the one "
    "experiment that tells them apart, and run it.",
    "Depth: max. As thorough, then put the surviving conclusions and the open forks to the council of models "
    "before you settle them.",
};

constexpr std::string_view DEEP_BODY =
    "Research the problem below in depth before any fix: investigate with independent hypotheses and keep the "
    "findings in the research file.\n"
    "- Read the code, history and logs it touches first; never guess what they can settle.\n"
    "- Keep the file with the `write` tool as you go: the problem, each hypothesis with its evidence for and "
    "against and its verdict, the open forks, and a `## Conclusion` section; start it with a front matter whose "
    "`status:` is `open`, `concluded` or `abandoned`, then a `# ` title.\n"
    "- When the file exists already, read it first and carry on from its open forks.\n"
    "- Change no other file and make no fix unless the person asks for it.\n"
    "- Close with the conclusion, how sure it is and what would change it; use the person's language.";

std::string deep_echo(std::string_view argument)
{
    return "\xE2\x80\xBA /deep" + (argument.empty() ? std::string() : " " + std::string(argument));
}

bool deep_goal_running(const app::AppState& state)
{
    return state.goal_state.active && state.goal_state.active->status.kind == agent::GoalStatus::Kind::Running;
}

std::optional<std::string> deep_refusal(const app::AppState& state)
{
    if (deep_goal_running(state))
        return "deep: a goal is running \xE2\x80\x94 `/goal pause` first; deep research needs you, not the loop";
    if (state.cycle_state.phase >= 2 || app::auto_cycle_active(state))
        return "deep: an ultra cycle is running \xE2\x80\x94 `/stop` first";
    if (state.turn_running != 0 || !state.queued_messages.empty())
        return "deep: it starts between turns \xE2\x80\x94 when this one ends, or after Esc";
    return std::nullopt;
}

KeyOutcome deep_list(app::AppState& state)
{
    const std::vector<agent::DeepArtifact> artifacts = agent::deep_artifacts_list(cached_working_dir(state));
    if (artifacts.empty())
        return slash_reply(state, "deep: no research artifacts yet (`.quarnel/deep/` is empty)");
    std::string answer(state::translate_ui_text("deep: research artifacts (`.quarnel/deep/`):"));
    for (const agent::DeepArtifact& artifact : artifacts) {
        answer += "\n- `" + artifact.slug + "`";
        if (artifact.status)
            answer += " [" + *artifact.status + "]";
        if (!artifact.title.empty())
            answer += " \xE2\x80\x94 " + artifact.title;
    }
    return slash_reply(state, answer);
}

// A held request given up for a newer one: its words go back to the prompt and its window closes.
void deep_held_release(app::AppState& state)
{
    if (!state.deep_research_wait)
        return;
    app::DeepResearchWait held = std::move(*state.deep_research_wait);
    state.deep_research_wait.reset();
    if (state.inquiry && state.inquiry->mode == app::InquiryMode::ChoiceOffer)
        (void)inquiry_take(state);
    deep_research_give_back(state, std::move(held));
}

} // namespace

std::expected<agent::DeepArtifact, std::string> deep_resume_pick(const std::filesystem::path& project,
                                                                 std::optional<std::string_view> slug)
{
    std::vector<agent::DeepArtifact> artifacts = agent::deep_artifacts_list(project);
    if (artifacts.empty())
        return std::unexpected(std::string(
            state::translate_ui_text("deep: nothing to resume (`.quarnel/deep/` is empty)")));
    if (!slug)
        return std::move(artifacts.front());
    for (agent::DeepArtifact& artifact : artifacts)
        if (artifact.slug == *slug)
            return std::move(artifact);
    return std::unexpected(
        app::notice_text("deep: there is no research `{}` in `.quarnel/deep/` \xE2\x80\x94 `/deep list`", {*slug}));
}

std::string deep_preface(std::string_view artifact_slug, uint8_t depth, uint8_t web)
{
    std::string body(DEEP_BODY);
    body += "\n- ";
    body += DEEP_DEPTH_RULES[depth > 3 ? 1 : depth];
    if (web == uint8_t(agent::DeepWeb::No))
        body += "\n- Do not use the web: work from the project and what you know.";
    else if (web == uint8_t(agent::DeepWeb::Yes))
        body += "\n- Use the web where outside facts matter (APIs, known bugs, papers), citing what you read.";
    body += "\n- The file for this problem: `.quarnel/deep/" + std::string(artifact_slug) + ".md`";
    return command_preface("deep", body, "the problem");
}

std::expected<KeyOutcome, std::string> deep_research_start(app::AppState& state, app::DeepResearchWait wait,
                                                           uint8_t depth)
{
    if (depth > 3)
        return std::unexpected(std::string(state::translate_ui_text("deep: there is no such depth")));
    if (const std::optional<std::string> refusal = deep_refusal(state))
        return std::unexpected(std::string(state::translate_ui_text(*refusal)));
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    job.message = std::move(wait.problem);
    job.attachments = std::move(wait.attachments);
    job.echo = std::move(wait.echo);
    job.preface = deep_preface(wait.artifact, depth, wait.web);
    out.job = std::move(job);
    return out;
}

void deep_depth_question(app::AppState& state, app::DeepResearchWait wait)
{
    const bool russian = state::lang_translates_now();
    app::Inquiry window;
    window.mode = app::InquiryMode::ChoiceOffer;
    window.origin = "deep-depth";
    const std::vector<agent::QuestionOption> depths = {
        {"Quick (<2 min)", russian ? "\xD0\xBE\xD0\xB4\xD0\xBD\xD0\xB0 \xD0\xB3\xD0\xB8\xD0\xBF\xD0\xBE\xD1\x82\xD0\xB5\xD0\xB7\xD0\xB0" : "the likeliest explanation, checked"},
        {"Standard (Recommended)", russian ? "\xD0\xBD\xD0\xB5\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE \xD0\xB3\xD0\xB8\xD0\xBF\xD0\xBE\xD1\x82\xD0\xB5\xD0\xB7" : "two or three hypotheses, tested"},
        {"Thorough", russian ? "\xD0\xBA\xD0\xB0\xD0\xB6\xD0\xB4\xD0\xB0\xD1\x8F \xD0\xB3\xD0\xB8\xD0\xBF\xD0\xBE\xD1\x82\xD0\xB5\xD0\xB7\xD0\xB0" : "every plausible hypothesis, each by a subagent"},
        {"Max + council", russian ? "\xD0\xB8 \xD1\x81\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB5\xD0\xB9" : "thorough, then the council of models"},
    };
    app::InquiryQuestion question = question_card_open(russian ? "\xD0\x93\xD0\xBB\xD1\x83\xD0\xB1\xD0\xB8\xD0\xBD\xD0\xB0" : "Depth",
                                                       agent::deep_depth_title(wait.problem), depths, false);
    question.options_only = true;
    question.cursor = 1; // the recommended depth
    window.questions.push_back(std::move(question));
    state.deep_research_wait = std::move(wait);
    inquiry_install(state, std::move(window));
}

KeyOutcome slash_deep(app::AppState& state, std::string_view argument)
{
    const agent::DeepArgs args = agent::deep_args_parse(argument);
    if (std::holds_alternative<agent::DeepList>(args))
        return deep_list(state);
    if (const std::optional<std::string> refusal = deep_refusal(state))
        return slash_reply(state, *refusal);
    const std::filesystem::path project = cached_working_dir(state);
    app::DeepResearchWait wait;
    wait.text = std::string(argument);
    wait.echo = deep_echo(argument);
    std::optional<agent::DeepDepth> depth;
    if (const auto* resume = std::get_if<agent::DeepResume>(&args)) {
        std::optional<std::string_view> slug;
        if (resume->slug)
            slug = *resume->slug;
        std::expected<agent::DeepArtifact, std::string> picked = deep_resume_pick(project, slug);
        if (!picked)
            return slash_reply(state, picked.error());
        wait.artifact = picked->slug;
        wait.problem = "Resume deep research from `.quarnel/deep/" + picked->slug +
                       ".md`: read it first, review open forks, and continue.";
    } else {
        const auto& run = std::get<agent::DeepRun>(args);
        wait.problem = run.problem.empty() ? std::string(state::translate_ui_text(DEEP_ACTIVE_PROBLEM)) : run.problem;
        wait.web = uint8_t(run.web);
        wait.artifact = agent::artifact_slug_unique(project, "deep", wait.problem, "deep");
        if (run.depth != agent::DeepDepth::None)
            depth = run.depth;
    }
    wait.attachments = std::move(state.attachments);
    state.attachments.clear();
    if (depth) {
        std::expected<KeyOutcome, std::string> started = deep_research_start(state, std::move(wait), uint8_t(*depth));
        return started ? std::move(*started) : slash_reply(state, started.error());
    }
    deep_held_release(state);
    deep_depth_question(state, std::move(wait));
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
