#include "agent/answered_questions.h"

#include <gtest/gtest.h>

namespace {

using quarnel::agent::answered_question_lines;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(AnsweredQuestionLines, PairsOfAnsweredLines)
{
    const std::string result = "The person answered:\n"
                               "1. [Database] Which one? → Postgres → then SQLite\r\n"
                               "2. [Scope] Also the CLI? → not answered\n"
                               "3a. [Bad] Lettered number → skipped\n"
                               ". [Bad] No number → skipped\n"
                               "4. [Odd] label] here → yes\n"
                               "5. [Arrowless] nothing chosen\n"
                               "12. [Last] Final? → done\r";
    EXPECT_EQ(answered_question_lines(result), (Pairs{{"Database", "Postgres → then SQLite"},
                                                      {"Scope", "not answered"},
                                                      {"Odd", "yes"},
                                                      {"Last", "done"}}));
    EXPECT_TRUE(answered_question_lines("").empty());
}

} // namespace
