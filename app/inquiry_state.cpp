// app/inquiry_state.cpp: when a question of the window counts as answered.
#include "app/inquiry_state.h"

#include <bit>

#include "text/white_space.h"

namespace quarnel::app {

bool inquiry_question_answered(const InquiryQuestion& question)
{
    if (question.options_only) {
        const unsigned bits = question.chosen;
        return std::popcount(bits) == 1 && size_t(std::countr_zero(bits)) < question.options.size();
    }
    return question.chosen != 0 || !text::trim_unicode_white_space(question.free_text).empty();
}

} // namespace quarnel::app
