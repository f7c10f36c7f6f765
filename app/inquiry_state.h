// app/inquiry_state.h: the question window's state: one card per question of a request, the
// reply handle back to the asking side and the answers given so far. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/question_args.h"
#include "session/app_event.h"
#include "turn/question_tool.h"

namespace quarnel::app {

inline constexpr uint8_t INQUIRY_MODEL_QUESTION = 0;
inline constexpr uint8_t INQUIRY_OCCUPANCY = 1;
inline constexpr uint8_t INQUIRY_GOAL = 2;
inline constexpr uint8_t INQUIRY_RSI_PLAN = 3;
inline constexpr uint8_t INQUIRY_NONE = 5; // the slot holds no question window

using InquiryReplyCell = session::ReplyCell<turn::QuestionReply>;

// A question as it arrives: the model's question tool, or the start-up occupancy check.
struct InquiryRequest {
    std::string id;
    std::vector<agent::QuestionSpec> questions;
    std::shared_ptr<InquiryReplyCell> reply;
};

// One question card: the texts without "**", the options, and the free answer's label, hint and
// typed words.
struct QuestionCard {
    std::string header;
    std::string text;
    std::vector<agent::QuestionOption> options;
    bool multi_select = false;
    bool extra_flag = false;
    std::string free_label;
    std::string free_hint;
    std::string typed;
};

struct InquiryState {
    uint8_t kind = INQUIRY_MODEL_QUESTION;
    std::shared_ptr<InquiryReplyCell> reply;
    std::string id;
    std::vector<QuestionCard> cards;
    std::vector<std::optional<turn::QuestionAnswer>> answers;
    std::array<uint64_t, 3> positions{}; // current question, selected option, first shown row
    uint8_t flag = 0;
};

} // namespace quarnel::app
