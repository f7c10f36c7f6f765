// keys/commands/deep_command.cpp: `/deep` and its research turn.
#include "keys/commands/deep_command.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <variant>

#include "agent/deep/deep_args.h"
#include "agent/planning/artifact_names.h"
#include "agent/ultra_notes.h"
#include "app/goal_cycle.h"
#include "app/goal_view.h"
#include "app/notices.h"
#include "keys/app_helpers.h"
#include "keys/commands/prompt_commands.h"
#include "keys/commands/prompt_templates.h"
#include "keys/inquiry_outcomes.h"
#include "keys/inquiry_state.h"
#include "keys/slash_dispatch.h"
#include "keys/ultra_cycle.h"
#include "state/lang/lang.h"
#include "state/settings/deep_depth.h"
#include "state/fs/text_file.h"
#include "text/packed_texts.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

// The size limit for reading the person's own `deep` template: 4 MiB, or 4,194,304 bytes.
constexpr size_t DEEP_TEMPLATE_MAX_BYTES = 4 * 1024 * 1024;
// The problem used when `/deep` is given none. It is translated first, then serves as the turn's
// message, the source of the file's slug and the title of the depth question.
constexpr std::string_view DEEP_ACTIVE_PROBLEM = "Deep-research the active problem in this conversation.";

// What each depth asks of the research.
constexpr auto DEEP_DEPTH_RULES = text::pack_texts([] {
    // The position is the depth number: 0 quick, 1 standard, 2 thorough, 3 max. The order must
    // match the options in deep_depth_question. Some literals are split right after a hex escape
    // because the escape takes in every hex digit that follows: "\x93" and "2" joined would read
    // as one escape.
    return std::array<std::string_view, 4>{
        "Depth: Quick \xE2\x80\x94 run 1\xE2\x80\x93"
        "2 focused `investigator` lenses (first principles + risks; budget 20 steps, "
        "medium effort), skip external `research` and `council`, and write a compact `.quarnel/deep/SLUG.md` (Problem "
        "& "
        "Invariants, short Hypothesis Matrix, concise Model & Risks).",
        "Depth: Standard \xE2\x80\x94 run 3 independent `investigator` lenses (+ `research` when external prior art "
        "matters), "
        "convene `council` at most once only if a critical/irreversible fork stays unsettled, and write the full "
        "`.quarnel/deep/SLUG.md`.",
        "Depth: Thorough \xE2\x80\x94 run 4 independent `investigator` lenses (first principles, adversarial failure "
        "modes, "
        "alternative architecture, edge cases/migration/regressions); add `research` only when external "
        "APIs/standards/prior art matter (skip on purely local tasks to stay within 4 parallel lanes); apply strict "
        "falsification, detailed day-1 tests and roadmap in `.quarnel/deep/SLUG.md`.",
        "Depth: Max \xE2\x80\x94 run Thorough (4 `investigator` lenses; `research` only when external prior art "
        "matters) and "
        "convene `task` (`subagent_type: council`) once before asking only if an unsettled critical/irreversible fork "
        "remains (skip if lenses converge or council is unavailable), verifying its critique against code.",
    };
});

// The built-in prompt, used when the person has no `deep` template or a blank one. It ends inside
// a bullet without a line feed, so deep_preface starts each addition with "\n- ". SLUG is a
// placeholder here; the line naming the real file is added there. As above, literals are split
// where a digit follows a hex escape.
constexpr std::string_view DEEP_BODY =
    "Deep research on the problem below: investigate thoroughly, gather independent subagent hypotheses, falsify "
    "them against evidence, and build a deep solution model before coding.\n"
    "- Scope check: if concrete, ground right away; if goals, constraints, or success criteria are ambiguous, ask 1 "
    "quick `question` round (\xE2\x89\xA4" "3, RECAP first) before launching subagents.\n"
    "- Ground first: read code, docs, and git history for invariants; track branches in `todo` (`after` for "
    "dependencies).\n"
    "- Parallel hypotheses: launch `investigator` subagents on distinct lenses (first principles, adversarial "
    "failures, alternative architecture; `research` for external prior art) to avoid anchoring.\n"
    "- Falsify and synthesize: verify claims against evidence (`path:line`/dated sources), mark `supported`, "
    "`weakened`, `refuted`, or `inconclusive`, drop refuted ideas, and seek abstractions that remove the problem "
    "class.\n"
    "- Optional council: if a critical fork stays unsettled, call `task` (`subagent_type: council`) at most once "
    "(skip if unavailable/settled); check it against code as other models' opinions, not facts, before asking.\n"
    "- Write `.quarnel/deep/SLUG.md` via `write`: Problem & Invariants, Hypothesis Matrix (lens, claim, `path:line`, "
    "verdict), Trade-offs & Failure Modes, Council Critique (if convened), Deep Solution Model (architecture, "
    "abstractions, day-1 falsification tests), Open Forks, Roadmap.\n"
    "- RECAP after exploration and before each `question` call: compact one line `> [!RECAP] \xE2\x9C\x93 Found: \xE2\x80\xA6 \xE2\x86\x92 Next: \xE2\x80\xA6`; expanded `> [!RECAP]` + `> \xE2\x9C\x93 Found:` + `> \xE2\x86\x92 Next:` (RU: `\xE2\x9C\x93 \xD0\x9D\xD0\xB0\xD0\xB9\xD0\xB4\xD0\xB5\xD0\xBD\xD0\xBE:` / `\xE2\x86\x92 \xD0\x94\xD0\xB0\xD0\xBB\xD1\x8C\xD1\x88\xD0\xB5:`); 1\xE2\x80\x93" "3 source lines, \xE2\x89\xA4" "240 characters including marker, never truncate.\n"
    "- Ask with the `question` tool, at most 3 questions a call, concrete options, your recommendation first, why in "
    "its description. Without the tool, ask the same way in plain text, numbered, and end your answer there. Ask only "
    "what reading cannot settle.\n"
    "- After each answer settle its `todo` step, add decisions it opens, drop those it closes. If an answer "
    "contradicts an earlier one or the code, say so once, with evidence. Update `.quarnel/deep/SLUG.md`; edit no "
    "other files and start no implementation. Once forks settle (not drafts), save 1 compact `deep.<slug>` memory "
    "pointer (source `.quarnel/deep/SLUG.md`, <=250 chars). Stop when settled or told enough. Use the person's "
    "language.";

// The line shown for the command: "› /deep" alone, or "› /deep fix the cache" with an argument, so
// an empty argument leaves no trailing space.
std::string deep_echo(std::string_view argument)
{
    return "\xE2\x80\xBA /deep" + (argument.empty() ? std::string() : " " + std::string(argument));
}

// Gives the reason research cannot start now, or nothing. The checks run from goal to cycle to
// turn, so the person is told of the goal first when several hold. The text comes back
// untranslated: deep_research_start translates it, and slash_deep hands it to slash_reply as it
// is.
std::optional<std::string> deep_refusal(const app::AppState& state)
{
    if (app::goal_running(state))
        return "deep: a goal is running \xE2\x80\x94 `/goal pause` first; deep research needs you, not the loop";
    if (state.cycle_state.phase >= 2 || app::auto_cycle_active(state))
        return "deep: an ultra cycle is running \xE2\x80\x94 `/stop` first";
    // Queued messages block the start as well as a running turn, so research does not go ahead of
    // words already waiting.
    if (state.turn_running != 0 || !state.queued_messages.empty())
        return "deep: it starts between turns \xE2\x80\x94 when this one ends, or after Esc";
    return std::nullopt;
}

// Answers with one line for each artifact, such as "- `cache-fix` [open] — Cache fix"; a missing
// status or empty title drops its part. It starts no turn, so slash_deep calls it before asking
// deep_refusal, and the list can be read while a turn runs.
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
    // The request is taken out and the slot emptied first, so the calls below no longer find it in
    // the state.
    app::DeepResearchWait held = std::move(*state.deep_research_wait);
    state.deep_research_wait.reset();
    // A window of another mode is left alone. What inquiry_take returns is dropped on purpose,
    // since the request itself is already in `held`.
    if (state.inquiry && state.inquiry->mode == app::InquiryMode::ChoiceOffer)
        (void)inquiry_take(state);
    deep_research_give_back(state, std::move(held));
}

} // namespace

// Finds the artifact to resume in the project's list. Without a slug it takes the first one in the
// list's order; with one, the slug must match exactly and its file must pass the check below. Each
// failure comes back as text ready to show.
std::expected<agent::DeepArtifact, std::string> deep_resume_pick(const std::filesystem::path& project,
                                                                 std::optional<std::string_view> slug)
{
    std::vector<agent::DeepArtifact> artifacts = agent::deep_artifacts_list(project);
    if (artifacts.empty())
        return std::unexpected(std::string(
            state::translate_ui_text("deep: nothing to resume (`.quarnel/deep/` is empty)")));
    if (!slug)
        return std::move(artifacts.front());
    std::string_view name = text::trim_unicode_white_space(*slug);
    // The ending may be typed or left out, and repeated endings go too: "cache.md" and
    // "cache.md.md" both become "cache".
    while (name.ends_with(".md"))
        name.remove_suffix(3);
    // A slug names one file in the folder, never a path out of it.
    if (name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
        return std::unexpected(app::notice_text("deep: invalid slug `{}`", {name}));
    // Only a regular file of its own: a directory or a link of that name is no artifact.
    std::error_code error;
    // symlink_status does not follow a link, so a link reports its own type and fails the
    // regular-file test even when its target is a regular file. The error code form reports
    // trouble without throwing, and an error then counts as not found.
    const std::filesystem::file_status file =
        std::filesystem::symlink_status(project / ".quarnel" / "deep" / (std::string(name) + ".md"), error);
    for (agent::DeepArtifact& artifact : artifacts)
        if (artifact.slug == name && !error && std::filesystem::is_regular_file(file))
            return std::move(artifact);
    return std::unexpected(app::notice_text(
        "deep: artifact `.quarnel/deep/{}.md` not found \xE2\x80\x94 run `/deep list`", {name}));
}

// Builds the turn's preface in layers: the template or the built-in body, then the depth rule, the
// web override, the resume note, the file's name and the ultra notes. The additions follow a
// person's own template too, so it need not name the depth or the file.
std::string deep_preface(std::string_view artifact_slug, uint8_t depth, uint8_t web, bool resuming,
                         std::string_view base, bool ultra)
{
    std::string body(base.empty() ? DEEP_BODY : base);
    body += "\n- ";
    // A depth past the table falls back to 1, standard, which keeps the index within the four
    // rules. deep_research_start refuses such a depth before it gets here.
    body += DEEP_DEPTH_RULES[depth > 3 ? 1 : depth];
    // Any other value of `web` adds no line and leaves the choice to the depth rule.
    if (web == uint8_t(agent::DeepWeb::No))
        body += "\n- Web override: `--no-web` \xE2\x80\x94 skip `research`.";
    else if (web == uint8_t(agent::DeepWeb::Yes))
        body += "\n- Web override: `--web` \xE2\x80\x94 include `research`.";
    if (resuming)
        body += "\n- Resuming existing research: read the file below first, update it in place, and continue only open "
                "forks.";
    body += "\n- The file for this problem: `.quarnel/deep/" + std::string(artifact_slug) + ".md`.";
    // The cycle's goal has to name the design file, because the turns that implement it work from
    // the goal; this line asks the model to cite it there.
    if (ultra) {
        body += agent::ultra_research_note();
        body += "\n- Cite `.quarnel/deep/" + std::string(artifact_slug) +
                ".md` in `GOAL:` so implementation turns keep the design pointer.";
    }
    return command_preface("deep", body, "the problem");
}

// Makes the start-turn outcome from a request and a depth from 0 to 3. It is reached directly when
// the command names a depth. The refusals and the template's checks come before the first change
// to the settings, so a failed start leaves the remembered depth as it was.
std::expected<KeyOutcome, std::string> deep_research_start(app::AppState& state, app::DeepResearchWait wait,
                                                           uint8_t depth)
{
    if (depth > 3)
        return std::unexpected(std::string(state::translate_ui_text("deep: there is no such depth")));
    // slash_deep has asked this already, but a request can wait for its depth while the state
    // changes, so it is asked again at the moment of starting.
    if (const std::optional<std::string> refusal = deep_refusal(state))
        return std::unexpected(std::string(state::translate_ui_text(*refusal)));
    // The person's own `deep` template stands for the built-in prompt (blank: the built-in one).
    std::string base;
    if (const app::PromptTemplate* found = prompt_template_find(state, "deep")) {
        // A template that cannot be read stops the start with its path and the reason, and is not
        // silently replaced by the built-in prompt.
        Result<std::string> read = state::read_text_file(found->path, DEEP_TEMPLATE_MAX_BYTES);
        // Bad UTF-8 is turned into a read error so that both failures leave through the one return
        // below.
        if (read && !text::utf8_is_valid(*read))
            read = std::unexpected(Error::invalid("the file is not UTF-8 text"));
        if (!read)
            return std::unexpected(found->path + ": " + read.error().message());
        // For a blank template `base` stays empty, which deep_preface takes as the sign to use the
        // built-in body.
        if (!text::trim_unicode_white_space(*read).empty())
            base = std::move(*read);
    }
    static constexpr auto DEPTH_WORDS = text::pack_texts([] {
        return std::array<std::string_view, 4>{"quick", "standard", "thorough", "thorough"};
    });
    // Max is stored under the word for thorough, so a later depth question opens on Thorough and
    // max has to be chosen anew each time.
    state.settings.deep_depth = std::string(DEPTH_WORDS[depth]);
    // The published number is one higher than the depth: quick gives 1 and max gives 4.
    agent::deep_depth_publish(uint8_t(depth + 1));
    const bool resuming = wait.resuming;
    KeyOutcome out = outcome(OUTCOME_START_TURN);
    app::TurnJob job;
    // The problem, attachments and echo are moved out of `wait`; its artifact and web fields stay
    // whole and are still read below.
    job.message = std::move(wait.problem);
    job.attachments = std::move(wait.attachments);
    job.echo = std::move(wait.echo);
    // In ultra mode the research opens a cycle that keeps the design file for its goal.
    const bool ultra = ultra_cycle_may_start(state);
    // `ultra` is worked out once and used both here and for arming the cycle, so the preface
    // speaks of a goal exactly when a cycle is armed.
    job.preface = deep_preface(wait.artifact, depth, wait.web, resuming, base, ultra);
    job.letters_held_back = true;
    if (ultra)
        ultra_cycle_arm(state, std::chrono::steady_clock::now(), false, ".quarnel/deep/" + wait.artifact + ".md");
    out.job = std::move(job);
    return out;
}

// Puts up the window that asks for the depth and parks the request in the state until it is
// answered. A request already parked would be overwritten, so slash_deep releases it first.
void deep_depth_question(app::AppState& state, app::DeepResearchWait wait)
{
    const bool russian = state::lang_translates_now();
    app::Inquiry window;
    window.mode = app::InquiryMode::ChoiceOffer;
    window.origin = "deep-depth";
    // A row's position is its depth number, 0 to 3, as in DEEP_DEPTH_RULES. Both languages are
    // written out here, so a change to a depth's rule has to be carried into both descriptions.
    const std::vector<agent::QuestionOption> depths = {
        {russian ? "\xD0\x91\xD1\x8B\xD1\x81\xD1\x82\xD1\x80\xD1\x8B\xD0\xB9 (<2 \xD0\xBC\xD0\xB8\xD0\xBD)" : "Quick (<2 min)", russian ? "1\xE2\x80\x93" "2 \xD1\x84\xD0\xBE\xD0\xBA\xD1\x83\xD1\x81\xD0\xBD\xD1\x8B\xD0\xB5 \xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB7\xD1\x8B, 20 \xD1\x88\xD0\xB0\xD0\xB3\xD0\xBE\xD0\xB2, medium effort, \xD0\xB1\xD0\xB5\xD0\xB7 \xD0\xB2\xD0\xB5\xD0\xB1\xD0\xB0 \xD0\xB8 council, \xD1\x81\xD0\xB6\xD0\xB0\xD1\x82\xD0\xB0\xD1\x8F \xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C" : "1\xE2\x80\x93" "2 focused lenses, 20 steps, medium effort, no web/council, compact model"},
        {russian ? "\xD0\xA1\xD1\x82\xD0\xB0\xD0\xBD\xD0\xB4\xD0\xB0\xD1\x80\xD1\x82\xD0\xBD\xD1\x8B\xD0\xB9 (\xD0\xA0\xD0\xB5\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xB5\xD0\xBD\xD0\xB4\xD1\x83\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F)" : "Standard (Recommended)", russian ? "3 \xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB7\xD1\x8B investigator (+ \xD0\xB2\xD0\xB5\xD0\xB1 \xD0\xBF\xD1\x80\xD0\xB8 \xD0\xBD\xD1\x83\xD0\xB6\xD0\xB4\xD0\xB5), \xD0\xBE\xD0\xBF\xD1\x86\xD0\xB8\xD0\xBE\xD0\xBD\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xBD\xD1\x8B\xD0\xB9 council, \xD0\xBF\xD0\xBE\xD0\xBB\xD0\xBD\xD0\xB0\xD1\x8F \xD0\xBC\xD0\xBE\xD0\xB4\xD0\xB5\xD0\xBB\xD1\x8C" : "3 investigator lenses (+ web if needed), optional council, full model"},
        {russian ? "\xD0\x93\xD0\xBB\xD1\x83\xD0\xB1\xD0\xBE\xD0\xBA\xD0\xB8\xD0\xB9" : "Thorough", russian ? "4 \xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB7\xD1\x8B (\xD0\xBA\xD1\x80\xD0\xB0\xD0\xB5\xD0\xB2\xD1\x8B\xD0\xB5 \xD1\x81\xD0\xBB\xD1\x83\xD1\x87\xD0\xB0\xD0\xB8 \xD0\xB8 \xD0\xBC\xD0\xB8\xD0\xB3\xD1\x80\xD0\xB0\xD1\x86\xD0\xB8\xD1\x8F), \xD0\xB2\xD0\xB5\xD0\xB1 \xD1\x82\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE \xD0\xBF\xD1\x80\xD0\xB8 \xD0\xBD\xD1\x83\xD0\xB6\xD0\xB4\xD0\xB5, \xD0\xB4\xD0\xB5\xD1\x82\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xBD\xD1\x8B\xD0\xB5 day-1 \xD1\x82\xD0\xB5\xD1\x81\xD1\x82\xD1\x8B" : "4 lenses (incl. edge cases/migration), web only if external, detailed day-1 tests"},
        {russian ? "\xD0\x9C\xD0\xB0\xD0\xBA\xD1\x81\xD0\xB8\xD0\xBC\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xBD\xD1\x8B\xD0\xB9 + council" : "Max + council", russian ? "\xD0\x93\xD0\xBB\xD1\x83\xD0\xB1\xD0\xBE\xD0\xBA\xD0\xB8\xD0\xB9 + council \xD0\xBF\xD1\x80\xD0\xB8 \xD0\xBD\xD0\xB5\xD1\x80\xD0\xB5\xD1\x88\xD1\x91\xD0\xBD\xD0\xBD\xD0\xBE\xD0\xB9 \xD0\xBA\xD1\x80\xD0\xB8\xD1\x82\xD0\xB8\xD1\x87\xD0\xBD\xD0\xBE\xD0\xB9 \xD1\x80\xD0\xB0\xD0\xB7\xD0\xB2\xD0\xB8\xD0\xBB\xD0\xBA\xD0\xB5 \xD1\x81 \xD0\xBF\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBA\xD0\xBE\xD0\xB9 \xD0\xBF\xD0\xBE \xD0\xBA\xD0\xBE\xD0\xB4\xD1\x83" : "Thorough + council critique when an unsettled critical fork remains"},
    };
    // The title is read from the problem here, before `wait` is moved into the state further down.
    app::InquiryQuestion question = question_card_open(russian ? "\xD0\x93\xD0\xBB\xD1\x83\xD0\xB1\xD0\xBE\xD0\xBA\xD0\xBE\xD0\xB5 \xD0\xB8\xD1\x81\xD1\x81\xD0\xBB\xD0\xB5\xD0\xB4\xD0\xBE\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5" : "Deep research",
                                                       agent::deep_depth_title(wait.problem), depths, false);
    question.options_only = true;
    // The depth chosen last in this session, else the recommended one; max is remembered as thorough.
    const uint8_t remembered = state.settings.deep_depth ? state::deep_depth_parse(*state.settings.deep_depth) : 4;
    // With nothing remembered the value is 4 and the cursor starts on row 1, Standard. A 3 goes to
    // row 2, Thorough, so the cursor does not open on max; 0, 1 and 2 keep their own row.
    question.cursor = remembered == 3 ? 2 : remembered > 3 ? 1 : remembered;
    window.questions.push_back(std::move(question));
    // The request is in place before its window is installed, so the window does not stand open
    // without a request behind it.
    state.deep_research_wait = std::move(wait);
    inquiry_install(state, std::move(window));
}

// Sorts the command into list, resume or new research, fills in the request, then either starts it
// at once or asks for the depth. The list comes first because it needs no free turn; the refusal
// comes before anything is taken from the state.
KeyOutcome slash_deep(app::AppState& state, std::string_view argument)
{
    const agent::DeepArgs args = agent::deep_args_parse(argument);
    if (std::holds_alternative<agent::DeepList>(args))
        return deep_list(state);
    if (const std::optional<std::string> refusal = deep_refusal(state))
        return slash_reply(state, *refusal);
    const std::filesystem::path project = cached_working_dir(state);
    app::DeepResearchWait wait;
    // What goes back to the prompt when no depth is chosen is the command as typed: Enter then
    // asks for the depth again, where the bare problem would go out as an ordinary message.
    wait.text = argument.empty() ? std::string("/deep") : "/deep " + std::string(argument);
    wait.echo = deep_echo(argument);
    std::optional<agent::DeepDepth> depth;
    if (const auto* resume = std::get_if<agent::DeepResume>(&args)) {
        std::optional<std::string_view> slug;
        // `slug` is a view into `args`, which lives to the end of this function, so it stays valid
        // during the pick.
        if (resume->slug)
            slug = *resume->slug;
        std::expected<agent::DeepArtifact, std::string> picked = deep_resume_pick(project, slug);
        if (!picked)
            return slash_reply(state, picked.error());
        // A resumed request keeps the existing file's slug, so the research is updated in place;
        // new research gets a slug made from its problem.
        wait.artifact = picked->slug;
        wait.resuming = true;
        wait.problem = app::notice_text(
            "Resume deep research from `.quarnel/deep/{}.md`: read it first, review open forks, and continue.",
            {picked->slug});
    } else {
        const auto& run = std::get<agent::DeepRun>(args);
        // From here on the problem is not empty, so the slug and the question's title have text to
        // work from.
        wait.problem = run.problem.empty() ? std::string(state::translate_ui_text(DEEP_ACTIVE_PROBLEM)) : run.problem;
        wait.web = uint8_t(run.web);
        wait.artifact = agent::artifact_slug_unique(project, "deep", wait.problem, "deep");
        // No depth in the command leaves `depth` unset and leads to the question. A resume does
        // not set it either, so resuming asks for the depth each time.
        if (run.depth != agent::DeepDepth::None)
            depth = run.depth;
    }
    // Attachments are taken after the refusals above, so a refused command leaves them in the
    // prompt. The clear makes the moved-from container surely empty.
    wait.attachments = std::move(state.attachments);
    state.attachments.clear();
    if (depth) {
        // The enum's value is used directly as the depth number, so its order must match
        // DEEP_DEPTH_RULES.
        std::expected<KeyOutcome, std::string> started = deep_research_start(state, std::move(wait), uint8_t(*depth));
        return started ? std::move(*started) : slash_reply(state, started.error());
    }
    // The older request has to be released before the next call stores the new one in the same
    // slot; otherwise its words would be lost.
    deep_held_release(state);
    deep_depth_question(state, std::move(wait));
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
