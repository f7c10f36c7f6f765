/*
 * Turns one `question` call of the model into a blocking exchange with the person and then into
 * the text the model reads. The arguments are parsed first, the asker is called under the caller's
 * lock, and its reply is rendered according to how the asking ended. Answered and closed questions
 * share one line format, and one rule decides throughout what counts as an answer. Only an
 * answered reply is returned as a success; a closed, interrupted or unattended one is marked as an
 * error, as are arguments that do not parse.
 */
#include "turn/question_tool.h"

#include "text/white_space.h"
#include "turn/agent_tools.h"

namespace quarnel::turn {

bool question_answered(const std::optional<QuestionAnswer>& answer)
{
    // The presence test must come first, since both other tests read through the optional.
    return answer && (answer->chosen != 0 || !quarnel::text::trim_unicode_white_space(answer->text).empty());
}

// Appends exactly one line and ends it with a line feed on both paths; `question_closed_text`
// depends on that when it drops the last character.
void question_answer_line(std::string& out, size_t index, const agent::QuestionSpec& question,
                          const std::optional<QuestionAnswer>& answer)
{
    out += std::to_string(index + 1) + ". [" + question.header + "] " + question.question + " → ";
    if (!question_answered(answer)) {
        out += "not answered\n";
        return;
    }
    bool labels = false;
    // `chosen` has eight bits, so options from the ninth on cannot be marked. Bit i stands for
    // option i: a value of 5 picks the first and third labels, joined by "; ".
    for (size_t i = 0; i < question.options.size() && i < 8; ++i)
        if (answer->chosen & (1u << i)) {
            if (labels)
                out += "; ";
            out += question.options[i].label;
            labels = true;
        }
    const std::string words = agent::collapse_whitespace(answer->text);
    if (!words.empty()) {
        // With a label and own words the line reads like `Red; and in their own words: a dark
        // one`; without a label the joining words are left out.
        if (labels)
            out += "; and ";
        out += "in their own words: " + words;
    }
    out += '\n';
}

std::string question_closed_text(const std::vector<agent::QuestionSpec>& questions,
                                 const std::vector<std::optional<QuestionAnswer>>& answers)
{
    std::string out = "The person closed the questions to answer in the conversation instead. Do not guess their "
                      "answers: end your turn here and wait for their message.";
    bool any = false;
    // `answers` may be shorter than `questions`; those beyond its end are passed over like
    // unanswered ones.
    for (size_t i = 0; i < std::min(questions.size(), answers.size()); ++i) {
        if (!question_answered(answers[i]))
            continue;
        if (!any)
            out += "\nBefore closing they had chosen:";
        any = true;
        out += '\n';
        std::string line;
        question_answer_line(line, i, questions[i], answers[i]);
        // The line feed was already put in front of this line, so the one at its end is removed to
        // keep the text from ending in an empty line.
        line.pop_back();
        out += line;
    }
    return out;
}

QuestionResultText question_answer_text(const std::vector<agent::QuestionSpec>& questions, const QuestionReply& reply)
{
    switch (reply.kind) {
    case QuestionReply::Kind::Answered: {
        std::string out = "The person answered:\n";
        bool all = true;
        for (size_t i = 0; i < questions.size(); ++i) {
            // Stands in for answers the reply does not have. Both arms of the choice below are
            // const objects of one type, so `answer` refers to one of them without a copy, and
            // `none` has to live as long as it does.
            const std::optional<QuestionAnswer> none;
            const std::optional<QuestionAnswer>& answer = i < reply.answers.size() ? reply.answers[i] : none;
            all = all && question_answered(answer);
            question_answer_line(out, i, questions[i], answer);
        }
        out += all ? "Go on with these answers."
                   : "Go on with these answers; where there is none, decide yourself and say what you chose.";
        return {std::move(out), false};
    }
    case QuestionReply::Kind::Closed:
        return {question_closed_text(questions, reply.answers), true};
    case QuestionReply::Kind::Interrupted:
        return {std::string(TEXT_CALL_INTERRUPTED), true};
    case QuestionReply::Kind::Nobody:
        return {"There is nobody to answer here (" + reply.reason + "). Decide yourself, say what you assumed, and go on.",
                true};
    }
    // Reached only when `kind` holds none of the listed values; the switch has no default.
    return {std::string(TEXT_CALL_INTERRUPTED), true};
}

QuestionResultText question_tool_run(QuestionAsker& asker, std::mutex& lock, std::string_view id,
                                     std::string_view arguments, const std::function<void(bool)>& waiting)
{
    // Bad arguments end the call before the lock is taken, so the person is not disturbed and no
    // wait is shown.
    agent::QuestionResult<agent::QuestionRequest> request = agent::question_args_parse(id, arguments);
    if (!request)
        return {request.error(), true};
    QuestionReply reply;
    {
        // Held across both notices and the question itself, so calls sharing this lock ask one
        // after the other and their wait notices do not interleave. The text is built after its
        // release.
        std::lock_guard hold(lock);
        if (waiting)
            waiting(true);
        reply = asker.ask(*request);
        if (waiting)
            waiting(false);
    }
    return question_answer_text(request->questions, reply);
}

} // namespace quarnel::turn
