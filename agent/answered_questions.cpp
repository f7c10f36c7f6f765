/*
 * Picks the label and the answer out of numbered result lines by looking for three fixed
 * separators in order. A line that lacks one of them is skipped, and the pairs are copies that do
 * not depend on the input.
 */
#include "agent/answered_questions.h"

namespace quarnel::agent {

namespace {

constexpr std::string_view NUMBER_END = ". [";
constexpr std::string_view LABEL_END = "] ";
constexpr std::string_view ARROW = " \xE2\x86\x92 "; // " → "

bool all_digits(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    // An empty text is refused, so a line starting with ". [" does not pass as numbered.
    return !text.empty();
}

} // namespace

std::vector<std::pair<std::string, std::string>> answered_question_lines(std::string_view result)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start < result.size()) {
        const size_t feed = result.find('\n', start);
        std::string_view line = result.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        start = feed == std::string_view::npos ? result.size() : feed + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        const size_t number_end = line.find(NUMBER_END);
        if (number_end == std::string_view::npos || !all_digits(line.substr(0, number_end)))
            continue;
        const std::string_view rest = line.substr(number_end + NUMBER_END.size());
        const size_t label_end = rest.find(LABEL_END);
        if (label_end == std::string_view::npos)
            continue;
        const std::string_view question = rest.substr(label_end + LABEL_END.size());
        // The first arrow splits the line and later ones stay in the answer: "2. [Size] Pick → a →
        // b" gives "Size" and "a → b".
        const size_t arrow = question.find(ARROW);
        if (arrow == std::string_view::npos)
            continue;
        pairs.emplace_back(std::string(rest.substr(0, label_end)), std::string(question.substr(arrow + ARROW.size())));
    }
    return pairs;
}

} // namespace quarnel::agent
