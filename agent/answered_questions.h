// agent/answered_questions.h: the label and answer of each answered line in a `question` tool
// result ("1. [Label] Question → answer"), for a compact view of that result; pure, any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::agent {

// One (label, answer) pair per answered line, in text order; other lines are skipped.
std::vector<std::pair<std::string, std::string>> answered_question_lines(std::string_view result);

} // namespace quarnel::agent
