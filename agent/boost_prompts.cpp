#include "agent/boost_prompts.h"

#include "agent/harness_notes.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"


namespace quarnel::agent {

namespace {

constexpr std::string_view NEXT_MESSAGE =
    "The work above is done. Do not change anything now: write the next message the person should send you to make "
    "the result markedly stronger.\n- Look at the result as it is (read the files if you must), find what is weakest "
    "against the request: missing parts, thin content, rough behaviour, untested paths, plain looks.\n- Your whole "
    "answer is that message and nothing else: second person, imperative, the person's language, 60–200 words, the "
    "concrete changes one by one with their attributes, and what must stay as it is.\n- The work was not done at all "
    "(no result to look at): the message asks for it in full, and says so in its first line.\n- When nothing worth a "
    "pass is left, answer exactly `BOOST: done` and nothing else.";

constexpr std::string_view BRIEF =
    "The person's short request follows. Do not do the work now: write the brief for it — the message that will be "
    "sent back to you as the task.\n- Your whole answer is the brief and nothing else: no preface, no code fence "
    "around it, no questions, no tool calls beyond a quick look at the files the request names.\n- Second person, "
    "imperative, the person's language. 120–300 words.\n- Name the parts of the result one by one, and for each the "
    "concrete attributes it must have: content, structure, behaviour, look, edge cases — what applies. Numbers and "
    "names, not adjectives.\n- State the constraints: files, stack, size, what must not change.\n- State the quality "
    "bar in one line, with what does not count as done (placeholders, stubs, lorem ipsum, TODOs, a single happy "
    "path).\n- Keep everything the person asked for; invent only what a careful professional would add unasked.";

} // namespace

std::string boost_prompt_wrap(std::string_view text, std::string_view tail)
{
    std::string prompt(harness_open::BOOST);
    prompt.append(text).append(tail).append(harness_wrap::BOOST);
    return prompt;
}

std::string next_message_prompt(uint32_t round)
{
    return boost_prompt_wrap(NEXT_MESSAGE, state::fill_placeholders("\nThis is refinement {} of {}.",
                                                                    {std::to_string(round), std::to_string(BOOST_ROUNDS)}));
}

std::string boost_brief_prompt()
{
    return boost_prompt_wrap(BRIEF, "");
}

bool boost_done_reply(std::string_view answer)
{
    const auto stripped = [](char32_t cp) {
        return text::is_unicode_white_space(cp) || cp == '"' || cp == '*' || cp == '.' || cp == '`';
    };
    size_t start = 0;
    while (start < answer.size()) {
        const text::Utf8Step step = text::utf8_decode_at(answer, start);
        if (!step.valid || !stripped(step.code_point))
            break;
        start += step.length;
    }
    size_t end = answer.size();
    while (end > start) {
        size_t begin = end - 1;
        while (begin > start && !text::utf8_is_char_boundary(answer, begin))
            --begin;
        const text::Utf8Step step = text::utf8_decode_at(answer, begin);
        if (!step.valid || !stripped(step.code_point))
            break;
        end = begin;
    }
    return text::ascii_equal_nocase(answer.substr(start, end - start), "BOOST: done");
}

} // namespace quarnel::agent
