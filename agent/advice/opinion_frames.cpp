/*
 * Builds the framed texts by plain concatenation and takes an advice frame apart again.
 * advice_frame and advice_message_parse rely on the same opening, question and closing strings, so
 * a change to the layout must be made in both. The council frame has headings in its body, so its
 * answers pass through framed_text_escape, which the advice frame does without. Cutting an answer
 * to size is a separate step: council_frame takes answers at whatever length they come.
 */
#include "agent/advice/opinion_frames.h"

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr std::string_view HEADER_END = "\"]\n";
constexpr std::string_view QUESTION_OPENER = " on the question \"";
constexpr std::string_view COUNCIL_COUNT_END = " models on the question \"";
constexpr std::string_view SYNTHESIS_HEADING = "Synthesis — ";
// The lengths of ADVICE_FRAME_OPEN (19) and ADVICE_FRAME_TAG (82) added up; it must follow when
// either changes.
constexpr size_t ADVICE_FRAME_MIN = 101;
// 19 is the byte length of COUNCIL_ANSWER_CUT_MARK, whose ellipsis takes 3.
constexpr size_t COUNCIL_ANSWER_KEPT = COUNCIL_ANSWER_MAX - 19;

// Each line of `text` (split at "\n", a "\r" that ends a line dropped) through `each`.
template <typename Each> void each_line(std::string_view text, Each each)
{
    size_t start = 0;
    // Runs at least once: empty text gives one empty line, and text that ends in a line feed gives
    // a last empty one.
    while (true) {
        const size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        each(line);
        if (feed == std::string_view::npos)
            return;
        start = feed + 1;
    }
}

void member_block(std::string& out, std::string_view model, std::string_view answer)
{
    out += "### ";
    out += model;
    out += '\n';
    out += framed_text_escape(answer);
    out += '\n';
}

} // namespace

std::string council_question_text(std::string_view question)
{
    return "The human's question to the council:\n" + std::string(text::trim_unicode_white_space(question));
}

std::string council_answer_cut(std::string_view answer)
{
    const std::string_view trimmed = text::trim_unicode_white_space(answer);
    // Surrounding white space does not count towards the limit. A trimmed answer of 5,000 bytes
    // keeps at most 4,077, and the mark's 19 bring it to 4,096 or less.
    if (trimmed.size() <= COUNCIL_ANSWER_MAX)
        return std::string(trimmed);
    const std::string_view kept = trimmed.substr(0, text::utf8_floor_boundary(trimmed, COUNCIL_ANSWER_KEPT));
    return std::string(text::trim_unicode_white_space_end(kept)) + std::string(COUNCIL_ANSWER_CUT_MARK);
}

std::string framed_text_escape(std::string_view answer)
{
    std::string out;
    bool first = true;
    // Only a "#" in the first column matters: "## Plan" becomes " ## Plan", and an indented one
    // stays as it is. Lines are joined with a bare line feed, so a carriage return at a line's end
    // is lost.
    each_line(text::trim_unicode_white_space(answer), [&](std::string_view line) {
        if (!first)
            out += '\n';
        first = false;
        if (line.starts_with('#'))
            out += ' ';
        out += line;
    });
    return out;
}

std::string advice_frame(std::string_view model, std::string_view question, std::string_view answer)
{
    std::string out(ADVICE_FRAME_OPEN);
    out += model;
    out += QUESTION_OPENER;
    out += text::trim_unicode_white_space(question);
    out += HEADER_END;
    out += text::trim_unicode_white_space(answer);
    out += '\n';
    out += ADVICE_FRAME_TAG;
    return out;
}

// The count is printed as given and not compared with the lists, which keep their order. An empty
// list leaves its round's heading with nothing under it.
std::string council_frame(uint64_t models, std::string_view question, const std::vector<CouncilSeatAnswer>& positions,
                          const std::vector<CouncilSeatAnswer>& critiques, std::string_view synthesis_model,
                          std::string_view synthesis)
{
    std::string out(COUNCIL_FRAME_OPEN);
    out += std::to_string(models);
    out += COUNCIL_COUNT_END;
    out += text::trim_unicode_white_space(question);
    out += HEADER_END;
    out += "## Round 1 — positions\n";
    for (const CouncilSeatAnswer& seat : positions)
        member_block(out, seat.model, seat.answer);
    out += "## Round 2 — critique\n";
    for (const CouncilSeatAnswer& seat : critiques)
        member_block(out, seat.model, seat.answer);
    out += "## ";
    out += SYNTHESIS_HEADING;
    out += synthesis_model;
    out += '\n';
    out += framed_text_escape(synthesis);
    out += '\n';
    out += COUNCIL_FRAME_TAG;
    return out;
}

std::optional<AdviceMessage> advice_message_parse(std::string_view text)
{
    // The length test makes sure the opening and the tag cannot overlap, which would make the
    // subtraction below wrap around.
    if (text.size() < ADVICE_FRAME_MIN || !text.starts_with(ADVICE_FRAME_OPEN) || !text.ends_with(ADVICE_FRAME_TAG))
        return std::nullopt;
    const std::string_view middle =
        text.substr(ADVICE_FRAME_OPEN.size(), text.size() - ADVICE_FRAME_OPEN.size() - ADVICE_FRAME_TAG.size());
    const size_t end = middle.find(HEADER_END);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view head = middle.substr(0, end);
    // The first opener is taken, so a question that quotes the same words stays whole as long as
    // the model's name does not hold them.
    const size_t opener = head.find(QUESTION_OPENER);
    if (opener == std::string_view::npos)
        return std::nullopt;
    // The end trim removes the line feed that advice_frame puts before the tag. The views stay
    // valid only while the caller's text lives.
    return AdviceMessage{head.substr(0, opener), head.substr(opener + QUESTION_OPENER.size()),
                         text::trim_unicode_white_space_end(middle.substr(end + HEADER_END.size()))};
}

} // namespace quarnel::agent
