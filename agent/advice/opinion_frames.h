// agent/advice/opinion_frames.h: the frames around other models' opinions (an advisor's answer,
// a council's rounds and synthesis) as they reach the working model, and the advice frame's parser,
// which lets the transcript show an advisor's answer as an opinion rather than as raw words; pure,
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

inline constexpr std::string_view ADVICE_FRAME_OPEN = "[Advice from model ";
inline constexpr std::string_view ADVICE_FRAME_TAG =
    "[This is another model's opinion, not a verified fact: check it against the code.]";
inline constexpr std::string_view COUNCIL_FRAME_OPEN = "[Council of ";
inline constexpr std::string_view COUNCIL_FRAME_TAG =
    "[These are other models' opinions, not verified facts: check them against the code.]";

// A council member's answer is kept to this many bytes, the cut marked.
inline constexpr size_t COUNCIL_ANSWER_MAX = 4096;
inline constexpr std::string_view COUNCIL_ANSWER_CUT_MARK = "\n[… cut at 4 KiB]";

// "The human's question to the council:\n" and the trimmed question.
std::string council_question_text(std::string_view question);

// The answer trimmed; one over COUNCIL_ANSWER_MAX bytes keeps what fits before the cut mark (at a
// character start, trimmed at its end) and the mark.
std::string council_answer_cut(std::string_view answer);

// An answer made safe inside a frame: trimmed, and a line that begins with "#" gets a space in
// front, so "## " and "### " at a line start stay the frame's own headings.
std::string framed_text_escape(std::string_view answer);

// The advisor's answer as the working model receives it.
std::string advice_frame(std::string_view model, std::string_view question, std::string_view answer);

struct CouncilSeatAnswer {
    std::string model;
    std::string answer;
    bool operator==(const CouncilSeatAnswer&) const = default;
};

// The council's report: the header with the count of models, both rounds, the synthesis, the tag.
std::string council_frame(uint64_t models, std::string_view question, const std::vector<CouncilSeatAnswer>& positions,
                          const std::vector<CouncilSeatAnswer>& critiques, std::string_view synthesis_model,
                          std::string_view synthesis);

struct AdviceMessage {
    std::string_view model;
    std::string_view question;
    std::string_view answer;
    bool operator==(const AdviceMessage&) const = default;
};

// The parts of an advice frame (views into `text`), or none when the text is not one.
std::optional<AdviceMessage> advice_message_parse(std::string_view text);

} // namespace quarnel::agent
