// How the planning worker reads a prediction's answer, explains an empty one, and cleans a title.
#include <gtest/gtest.h>

#include "agent/planning/planning_answers.h"

namespace quarnel::agent {
namespace {

TEST(PredictionPlain, TheAnswerLosesWhatRepeatsTheTypedTextAndMustJoinIt)
{
    struct Case {
        std::string typed;
        std::string answer;
        std::string completion;
    };
    const Case cases[] = {
        {"fix the pars", "parser tests", "er tests"},           // the partial word is dropped
        {"fix the pars", "fix the parser", "er"},               // the whole typed text repeated
        {"fix the parser", "fix the parser", ""},               // only a repetition
        {"fix the ", "  parser now", "parser now"},             // typed ends in a space
        {"fix the", " parser", " parser"},                      // a new word starts with a space
        {"", "\r\n\n  run the tests\nand more", "run the tests"}, // nothing typed: the whole line
        {"fix the pars", "Parser", ""},                          // a capital after a lowercase letter
        {"испр", "avit", ""},                                    // Cyrillic then Latin
        {"испр", "авить", "авить"},                              // the same script
        {"step", "2 next", "2 next"},                            // a letter then a digit
        {"step", ", then", ", then"},                            // a letter then punctuation
        {"FIX", "ED", "ED"},                                     // capitals may go on in capitals
        {"fix", "ing \x1b[2J", ""},                              // not terminal-safe
        {"fix", "   ", ""},                                      // blank
        {"go a", "ab", "ab"},                                    // a one-character word is not dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(prediction_plain_completion(c.answer, c.typed), c.completion) << c.typed << " | " << c.answer;
}

TEST(PredictionPlain, ALongAnswerIsCutBeforeACharacterThatCrosses240Bytes)
{
    const std::string answer = " " + std::string(238, 'x') + "\xD0\xB6" + "tail";
    const std::string completion = prediction_plain_completion(answer, "go");
    EXPECT_EQ(completion, " " + std::string(238, 'x'));
}

TEST(PredictionPrefill, ThePrefillIsDroppedAndTheFirstLineKept)
{
    EXPECT_EQ(prediction_prefill_completion("Next message: fix the parser\nmore", "Next message: fix the pars", "fix the pars"),
              "er");
    EXPECT_EQ(prediction_prefill_completion("er and tests  \nsecond", "Next message: fix the pars", "fix the pars"),
              "er and tests");
    EXPECT_EQ(prediction_prefill_completion("  run it", "Next message: go ", "go "), "run it");
    EXPECT_EQ(prediction_prefill_completion("  ", "Next message: go", "go"), "");
}

TEST(PredictionReason, AnEmptyCompletionIsExplained)
{
    EXPECT_EQ(prediction_empty_reason("", "fix", ai::EffortLevel::Off), "it had nothing to offer");
    EXPECT_EQ(prediction_empty_reason("\n", "fix", ai::EffortLevel::High),
              "the answer was empty: at effort high the thought can take all 64 tokens it may write \u2014 set the "
              "suggester's effort to off");
    EXPECT_EQ(prediction_empty_reason("fix  ", "fix", ai::EffortLevel::Off), "it only repeated what is typed");
    EXPECT_EQ(prediction_empty_reason("\nParser", "fix the pars", ai::EffortLevel::Off),
              "its answer \u00ABParser\u00BB does not go on from the line");
    EXPECT_EQ(prediction_empty_reason("a\x1b" "b", "", ai::EffortLevel::Off),
              "its answer \u00ABa^[b\u00BB does not go on from the line");
}

TEST(PlanningTitle, QuotesAndFullStopsGoAndSixtyCharactersStay)
{
    EXPECT_EQ(planning_title_clean("\u00ABfixing jeep collision physics.\u00BB"), "fixing jeep collision physics");
    EXPECT_EQ(planning_title_clean("\n\n> \"parser fixed\".\nmore"), "parser fixed");
    EXPECT_EQ(planning_title_clean(std::string(80, 't')), std::string(60, 't'));
    EXPECT_EQ(planning_title_clean(std::string(70, 't') + "\xD0\xB6"), std::string(60, 't'));
    EXPECT_EQ(planning_title_clean("bad \x1b]0;x\x07 title"), "");
    EXPECT_EQ(planning_title_clean("  "), "");
}

TEST(ModelRef, TheProviderPartIsBetweenTheAtAndTheSlash)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"gpt@openai", "openai"}, {"m@mistral/work", "mistral"}, {"model", ""}, {"m@", ""}, {"a@b@c", "b@c"}};
    for (const auto& [ref, provider] : cases)
        EXPECT_EQ(model_ref_account_provider(ref), provider) << ref;
}

} // namespace
} // namespace quarnel::agent
