// agent/planning/planning_prompts.cpp: the planning worker's fixed texts and input layouts.
#include "agent/planning/planning_prompts.h"

#include "agent/planning/prompt_blocks.h"
#include "ai/secrets.h"

namespace quarnel::agent {

// Several demands here match how the answer is read. Only one line of it is kept, hence "a single
// line". The space before a new word is kept by the readers and parts it from the typed text. An
// empty reply is a valid one and yields no completion. The goal, earlier messages, last task,
// latest turns and typed text it speaks of are the blocks of suggest_input_build.
const std::string_view NEXT_MESSAGE_PROMPT =
    "You predict the message a person is about to send to a coding agent in a terminal. You are shown "
    "where the work is headed (the goal, the plan's current and next steps, the session's first request), "
    "the person's earlier messages, a summary of the last task (its request, the files it edited, the "
    "commands it ran, what failed, whether the agent finished, asked a question or is still working), the "
    "latest turns of the conversation, newest last — the agent's last words are what the person most "
    "likely answers — and what is typed so far. Reply with ONLY the text that should come right after "
    "what is typed: no quotes, no explanation, no repetition of what is already typed, a single line, in "
    "the person's language and style. You write the person's words, never the agent's: no report of what "
    "was done, no summary, no answer on the agent's behalf. If the typed text stops in the middle of a "
    "word, go on with that word's missing letters; if the next word is a new one, begin with a space. If "
    "nothing is typed, write the whole next message: the natural next step of this work right now — "
    "answer the agent's question, confirm or correct its plan, ask to check or fix what just failed, or "
    "go on to the next step. Read the last task to choose: if the agent asked a question or offered "
    "options, answer it; if a command failed and no later run of it succeeded, ask to fix that very "
    "thing; if it edited files and ran no tests or build, ask to run them; if it finished and checked its "
    "work, go on to the plan's next step or ask to commit. A result not back yet or unknown is neither a "
    "pass nor a failure. Never ask for what the last task already did, and never repeat its request. "
    "Prefer the names of the files, functions and commands the conversation uses. Keep it short and "
    "likely. If you cannot guess with confidence, reply with nothing at all.";

// Of what this text promises the model, commit_input_build writes only the session part. The file
// list, the recent subjects and the diff have to be in the `material` its caller passes.
const std::string_view COMMIT_PROMPT =
    "You write the git commit message for the changes shown, made in a coding session with an agent. You "
    "are shown where the work was headed and the latest turns of the conversation (for why the change was "
    "made), the files the commit takes, the repository's recent commit subjects, and the diff. Write in "
    "the style of the recent subjects: their language, their prefix if they have one, their length. The "
    "first line is the subject: at most 72 characters, no final period. If the change needs more words, "
    "add a blank line and a short body — what changed and why, a few lines or a short list, wrapped at 72 "
    "columns. Mention only what the diff shows. Reply with ONLY the message: no quotes, no code fence, no "
    "preamble.";

// Goes with the same input builder as the commit prompt, but here `material` must carry the
// branch's commits and its diff against the base. The answer asked for has a fixed shape, with the
// title on the first line and the description after a blank one.
const std::string_view PULL_REQUEST_PROMPT =
    "You write the title and the description of a GitHub pull request for a branch made in a coding "
    "session with an agent. You are shown where the work was headed and the latest turns of the "
    "conversation, the branch's commits and its diff against the base. The first line is the title: at "
    "most 72 characters, in the language and style of the commits. Then a blank line and the description "
    "in GitHub Markdown: a short summary of what the change does and why, then a short list of the "
    "notable changes, and how it was tested if the commits or the conversation say so. Mention only what "
    "the commits and the diff show. Reply with ONLY the title line and the description: no quotes around "
    "them, no code fence around the whole, no preamble.";

// planning_title_clean backs up part of this: it strips quotation marks and full stops from the
// ends and keeps at most 60 characters. The count of 2 to 6 words and the choice between work
// under way and work done rest on the model alone.
const std::string_view TITLE_PROMPT =
    "You name what a coding session with an agent is doing right now, for a terminal's title bar. You are "
    "shown where the work is headed, the person's messages and the latest turns of the conversation, "
    "newest last. Reply with ONLY 2 to 6 words in the person's language, like a task title: the concrete "
    "thing being worked on now (\"fixing jeep collision physics\", \"рефакторинг парсера конфигов\"); when "
    "the conversation ends with the agent's answer rather than its calls, its turn is over: name what the "
    "turn did (\"jeep collision physics fixed\"). No quotes, no final period, no preamble.";

namespace {

// These limits are in bytes and, but for the two on earlier messages, serve both builders below,
// so a change reaches predictions, titles, commits and pull requests alike.
constexpr size_t PLANNING_AIM_MAX = 800;
constexpr size_t PLANNING_LAST_TASK_MAX = 1800;
constexpr size_t PLANNING_RECENT_MAX = 3000;
// Together with the next limit this bounds the earlier messages at 12 × 600 = 7200 bytes before
// numbering, redaction and escaping.
constexpr size_t PLANNING_EARLIER_KEPT = 12;
constexpr size_t PLANNING_EARLIER_MAX = 600;

} // namespace

// Goes from background to the immediate: the aim, the person's earlier messages, the last task,
// the recent turns, and last the typed text that the model has to continue. Empty parts leave no
// block behind, except the typed one, whose empty form tells the model to write the whole message.
std::string suggest_input_build(std::string_view typed, std::span<const std::string> earlier, std::string_view recent,
                                std::string_view aim, std::string_view last_task)
{
    // Everything here leaves the machine for a side model: lines that look like secrets go as
    // "[redacted]", as the recap sends them.
    std::string prompt;
    // The 6624 is the three block limits, 800 + 1800 + 3000 = 5600, plus 1024 for tags and short
    // earlier messages. It is only a hint: many long messages make the string grow past it.
    prompt.reserve(typed.size() + 6624);
    prompt_append_tagged_block(prompt, "aim",
                               ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(aim), PLANNING_AIM_MAX)));
    if (!earlier.empty()) {
        // Keeps the newest messages, which are at the end of the span: of 15, subspan(3) leaves
        // the last 12. The size check comes first because the subtraction would wrap around for a
        // shorter list.
        const std::span<const std::string> used =
            earlier.size() > PLANNING_EARLIER_KEPT ? earlier.subspan(earlier.size() - PLANNING_EARLIER_KEPT) : earlier;
        prompt += "<earlier>\n";
        // Numbers count within the kept messages, so the list starts at 1 even when older ones
        // were left out.
        for (size_t i = 0; i < used.size(); ++i) {
            prompt += std::to_string(i + 1);
            prompt += ". ";
            // Each message is cut and escaped on its own, so one long message cannot use up the
            // room of the others, and a closing tag inside one does not end the block.
            prompt += prompt_escape_for(ai::text_redact_secret_lines(prompt_cut_bytes(used[i], PLANNING_EARLIER_MAX)), "earlier");
            prompt += '\n';
        }
        prompt += "</earlier>\n";
    }
    prompt_append_tagged_block(
        prompt, "last-task",
        ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(last_task), PLANNING_LAST_TASK_MAX)));
    // Cut from the front, unlike the other parts: the turns run oldest to newest, and the agent's
    // last words matter most for the prediction.
    prompt_append_tagged_block(
        prompt, "recent", ai::text_redact_secret_lines(prompt_tail_bytes(prompt_trimmed(recent), PLANNING_RECENT_MAX)));
    // Neither trimmed nor cut, and with no line feeds between tags and text, because the model
    // must see exactly where typing stopped: "run" and "run " call for different continuations.
    prompt += "<typed>";
    prompt += prompt_escape_for(ai::text_redact_secret_lines(typed), "typed");
    prompt += "</typed>";
    return prompt;
}

// Prepares every part before joining them, so that the final sizes are known for one reservation
// and each emptiness test sees the text as it would be sent.
std::string commit_input_build(std::string_view aim, std::string_view last_task, std::string_view recent,
                               std::string_view material)
{
    // The diffs and the session's texts go to a side model with secret-looking lines redacted.
    const std::string aim_text = ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(aim), PLANNING_AIM_MAX));
    // Escaped before the size is taken, since escaping can change the length.
    const std::string last = prompt_escape_for(
        ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(last_task), PLANNING_LAST_TASK_MAX)), "last-task");
    const std::string recent_text =
        ai::text_redact_secret_lines(prompt_tail_bytes(prompt_trimmed(recent), PLANNING_RECENT_MAX));
    const std::string redacted_material = ai::text_redact_secret_lines(material);
    std::string input;
    // One buffer for the material and its framing.
    input.reserve(redacted_material.size() + aim_text.size() + last.size() + recent_text.size() + 64);
    // The parts were trimmed above, so one of nothing but white space is empty by now and writes
    // no tags.
    if (!aim_text.empty())
        input.append("<aim>\n").append(aim_text).append("\n</aim>\n");
    if (!last.empty())
        input.append("<last-task>\n").append(last).append("\n</last-task>\n");
    if (!recent_text.empty())
        input.append("<recent>\n").append(recent_text).append("\n</recent>\n");
    // Comes last and without a limit of its own: the aim, last task and recent turns are bounded
    // here, but the length of the diff is up to the caller.
    input += redacted_material;
    return input;
}

} // namespace quarnel::agent
