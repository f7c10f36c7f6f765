/*
 * Checks how lines composed at run time are turned into Russian. The fixture sets Russian, and the
 * tests feed English lines to the line translator and to its multi-line counterpart, which must
 * agree on single lines. A line is looked up as a whole, or known prefixes are taken off its front
 * and the rest is tried again, so unknown details stay English. The last tests cover the ordered
 * phrase list for `claude update` messages, whose phrases are replaced wherever they stand in the
 * text.
 */
#include "state/lang/lines.h"

#include "ai/http/error_body.h"
#include "state/lang/lang.h"
#include "state/lang/phrases.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quarnel::state {
namespace {

// The UI language is shared by the whole process, so TearDown restores the English that other
// tests expect at their start.
class TranslateLines : public ::testing::Test {
protected:
    void SetUp() override { set_ui_language(UiLanguage::Russian); }
    void TearDown() override { set_ui_language(UiLanguage::English); }
};

TEST_F(TranslateLines, EnglishOrAnEnglishOnlyScopeBorrowsTheInput)
{
    std::string text = "error: network: done\n";
    {
        // Russian is still set here, so the borrowed result comes from the scope alone.
        LangEnglishOnlyScope english;
        text::MaybeOwnedText same = translate_text_lines(text);
        EXPECT_TRUE(same.borrowed());
        // The same address means that no copy was made, so the result must not outlive text.
        EXPECT_EQ(same.view().data(), text.data());
    }
    set_ui_language(UiLanguage::English);
    EXPECT_TRUE(translate_text_lines(text).borrowed());
}

TEST_F(TranslateLines, PrefixesWholeLinesAndPhrasesLineByLine)
{
    struct Case {
        std::string_view english;
        std::string_view russian;
    };
    // Prefixes match at the start and in exact case. "error: network: done" gives up "error: ",
    // then "network: ", and the rest "done" is an entry. "Error: network: x" matches nothing at
    // its start, so the "network: " inside it is not reached.
    const Case cases[] = {
        {"error: network: done", "ошибка: сеть: готово"},
        {"error: network: connection reset", "ошибка: сеть: connection reset"},
        {"provider error 429: too many requests: the provider's rate limit — it resets in 2m",
         "ошибка провайдера 429: слишком много запросов: ограничение провайдера — сброс через 2m"},
        {"provider error 503", "ошибка провайдера 503"},
        // The detail after the code is translated again, prefixes included.
        {"provider error 500 (server): the provider is overloaded",
         "ошибка провайдера 500 (server): провайдер перегружен"},
        {"the provider answered 404: the model was not found",
         "провайдер ответил 404: the model was not found"},
        {"sign in: the account needs a sign-in", "вход: для аккаунта требуется вход"},
        {"SSE: stream is not UTF-8", "SSE: поток не в кодировке UTF-8"},
        {"stopping the job", "останавливается задача"},
        {"the limit on turns is spent (40); raise it with the `steps` key in settings.toml (0 — no limit)",
         "лимит ходов исчерпан (40); увеличьте его ключом `steps` в settings.toml (0 — без лимита)"},
        {"nothing known here", "nothing known here"},
        {"Error: network: x", "Error: network: x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate_line_dynamic(c.english), c.russian) << c.english;
        EXPECT_EQ(translate_text_lines(c.english).view(), c.russian) << c.english;
    }
}

TEST_F(TranslateLines, KeepsTheNumberOfLinesAndTheFinalLineFeed)
{
    // The line feed at the end closes the second line and is copied, so the output has as many
    // lines as the input.
    EXPECT_EQ(translate_text_lines("done\nnow\n").view(), "готово\nсейчас\n");
    EXPECT_EQ(translate_text_lines("\n\n").view(), "\n\n");
    // A carriage return stays part of its line, so that line is not a table entry.
    EXPECT_EQ(translate_text_lines("done\r\nquit").view(), "done\r\nвыйти");
}

TEST_F(TranslateLines, WholeLineEntriesComeBeforePrefixesButNotBeforeError)
{
    // "SSE: " is a prefix and "error: " is always taken apart; here the whole line is
    // not an entry, so the prefix applies to a rest that is one.
    EXPECT_EQ(translate_line_dynamic("SSE: done"), "SSE: готово");
    EXPECT_EQ(translate_line_dynamic("error: done"), "ошибка: готово");
}

// The provider's status, reasons, trace and links stand around the worded failure; only the
// failure is translated, wherever it stands in the line.
TEST_F(TranslateLines, CloudCodeAssistFailureIsTranslatedInsideComposedLines)
{
    struct Case {
        std::string_view body;
        std::string_view russian;
    };
    // The first body becomes "UNAVAILABLE: Cloud Code Assist request failed", the second gets its
    // link at the end, and the third has no status but gets its reason in brackets. The
    // translation must leave these added parts as they are.
    const Case cases[] = {
        {R"({"error":{"status":"UNAVAILABLE"}})", "UNAVAILABLE: запрос к Cloud Code Assist не выполнен"},
        {R"({"error":{"status":"PERMISSION_DENIED","details":[{"reason":"VALIDATION_REQUIRED",)"
         R"("metadata":{"validation_url":"https://accounts.example/verify?x=1"}}]}})",
         "PERMISSION_DENIED: запрос к Cloud Code Assist не выполнен https://accounts.example/verify?x=1"},
        {R"({"error":{"details":[{"reason":"RESOURCE_EXHAUSTED"}]}})",
         "запрос к Cloud Code Assist не выполнен [RESOURCE_EXHAUSTED]"},
    };
    for (const auto& c : cases) {
        const auto english = ai::http::error_body_message(c.body);
        // Stops here on an empty result, since the next lines dereference it.
        ASSERT_TRUE(english) << c.body;
        EXPECT_EQ(translate_text_lines(*english).view(), c.russian) << *english;
        // Two prefixes come off first, the second with a variable code in it, and the failure must
        // still be found in what is left.
        EXPECT_EQ(translate_text_lines("error: provider error 503: " + *english).view(),
                  "ошибка: ошибка провайдера 503: " + std::string(c.russian))
            << *english;
    }
    EXPECT_EQ(translate_line_dynamic("Cloud Code Assist request failed (trace=tr-9) https://trace.example/tr-9"),
              "запрос к Cloud Code Assist не выполнен (trace=tr-9) https://trace.example/tr-9");
    // Uses the constant itself, so rewording it without its translation fails here.
    EXPECT_EQ(translate_line_dynamic(ai::http::TEXT_CLOUD_CODE_FAILED), "запрос к Cloud Code Assist не выполнен");
    set_ui_language(UiLanguage::English);
    EXPECT_EQ(translate_text_lines("UNAVAILABLE: Cloud Code Assist request failed").view(),
              "UNAVAILABLE: Cloud Code Assist request failed");
}

// A detail from outside may repeat a prefix any number of times.
TEST_F(TranslateLines, AThousandfoldRepeatedPrefixIsTranslatedWithoutDeepRecursion)
{
    std::string english, russian;
    // Even steps add "SSE: " and odd ones "error: ", 100000 of each, about 1.2 MB in all. A nested
    // call for each prefix would need 200000 stack frames, so the prefixes have to be taken off in
    // a loop.
    for (int i = 0; i < 200000; ++i) {
        english += i % 2 ? "error: " : "SSE: ";
        russian += i % 2 ? "ошибка: " : "SSE: ";
    }
    english += "done";
    russian += "готово";
    EXPECT_EQ(translate_line_dynamic(english), russian);
}

TEST(ClaudeUpdatePhrases, HoldTheFifteenPairsInOrder)
{
    ASSERT_EQ(CLAUDE_UPDATE_PHRASES.count, 15u);
    // Fifteen pairs hold thirty texts, so offset 30 is the end of the last one; a wording of
    // another length moves it.
    EXPECT_EQ(CLAUDE_UPDATE_PHRASES.offsets[30], 1109u);
    PhrasePair first = lang_pair_table_entry(CLAUDE_UPDATE_PHRASES, 0);
    EXPECT_EQ(first.english, "claude was not updated: ");
    EXPECT_EQ(first.russian, "claude не обновлён: ");
    // The longer phrase ending in "` ran" comes before the bare one, or it would never match.
    EXPECT_EQ(lang_pair_table_entry(CLAUDE_UPDATE_PHRASES, 1).english, "` ran, there is nothing newer");
    PhrasePair too_old = lang_pair_table_entry(CLAUDE_UPDATE_PHRASES, 2);
    EXPECT_EQ(too_old.english, "claude is too old: ");
    EXPECT_EQ(too_old.russian, "claude устарел: ");
    EXPECT_EQ(lang_pair_table_entry(CLAUDE_UPDATE_PHRASES, 3).english,
              "; nothing was run (claude_code_update = \"off\"): run `claude update` or `");
    EXPECT_EQ(lang_pair_table_entry(CLAUDE_UPDATE_PHRASES, 13).english, ", checked against ");
    PhrasePair last = lang_pair_table_entry(CLAUDE_UPDATE_PHRASES, 14);
    EXPECT_EQ(last.english, "` ran");
    EXPECT_EQ(last.russian, "` выполнен");
}

TEST_F(TranslateLines, ClaudeUpdateMessagesReplaceEveryPhrase)
{
    // The versions, the command and the exit code between the phrases stay as they are. The
    // setting and `claude update` stand inside a phrase and are repeated unchanged in its Russian
    // text.
    std::string_view english =
        "claude is too old: 1.0.3 is older than quarnel needs, checked against 1.2.0; nothing was run "
        "(claude_code_update = \"off\"): run `claude update` or `npm i -g x` ended with 1";
    std::string_view russian =
        "claude устарел: 1.0.3 старше, чем нужно quarnel, проверено с 1.2.0; ничего не запускалось "
        "(claude_code_update = \"off\"): выполните `claude update` или `npm i -g x` завершился: 1";
    // The flag decides here, while translate_line_dynamic follows the language set by the fixture.
    // With false the English comes back although Russian is set.
    EXPECT_EQ(translate_claude_update_message(true, english).view(), russian);
    EXPECT_EQ(translate_line_dynamic(english), russian);
    EXPECT_EQ(translate_claude_update_message(false, english).view(), english);
    text::MaybeOwnedText untouched = translate_claude_update_message(true, "nothing to replace");
    EXPECT_TRUE(untouched.borrowed());
    // Every occurrence, not only the first.
    EXPECT_EQ(translate_claude_update_message(true, ", checked against a, checked against b").view(),
              ", проверено с a, проверено с b");
}

} // namespace
} // namespace quarnel::state
