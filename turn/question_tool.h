// turn/question_tool.h: the `question` tool: the asker a front end installs, and the result text
// the model reads from the person's choices. The texts are pure; the asker is called on the
// agent's thread and blocks until the person answers.
#pragma once

#include "agent/question_args.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::turn {

// What the person gave for one question: one bit per chosen option, and their own words.
struct QuestionAnswer {
    uint8_t chosen = 0;
    std::string text;
    bool operator==(const QuestionAnswer&) const = default;
};

// How the asking ended.
struct QuestionReply {
    enum class Kind : uint8_t { Answered, Closed, Interrupted, Nobody };
    Kind kind = Kind::Nobody;
    std::vector<std::optional<QuestionAnswer>> answers; // Answered, Closed: per question
    std::string reason;                                 // Nobody
};

// A front end's way of asking the person; blocks until the person answers.
class QuestionAsker {
public:
    virtual ~QuestionAsker() = default;
    virtual QuestionReply ask(const agent::QuestionRequest& request) = 0;
};

// Whether an answer counts: an option chosen, or words that are not blank.
bool question_answered(const std::optional<QuestionAnswer>& answer);

// "{n}. [{header}] {question} → {answers}\n".
void question_answer_line(std::string& out, size_t index, const agent::QuestionSpec& question,
                          const std::optional<QuestionAnswer>& answer);

std::string question_closed_text(const std::vector<agent::QuestionSpec>& questions,
                                 const std::vector<std::optional<QuestionAnswer>>& answers);

// The tool's result for the model, and whether it is an error.
struct QuestionResultText {
    std::string text;
    bool is_error = false;
};
QuestionResultText question_answer_text(const std::vector<agent::QuestionSpec>& questions, const QuestionReply& reply);

// Runs one `question` call through the asker (serialised by `lock`); `waiting` is told true
// before the person is asked and false after the answer came.
QuestionResultText question_tool_run(QuestionAsker& asker, std::mutex& lock, std::string_view id,
                                     std::string_view arguments, const std::function<void(bool)>& waiting = {});

} // namespace quarnel::turn
