/*
 * Feeds raw JSON argument strings to the runners behind drovik_note, ask_partner and lean_check,
 * and compares the returned text and error flag. What a runner hands on lies in variables the test
 * owns: a pending note, a pending Lean record, or a question counter with a list of exchanges. The
 * tests therefore check those as well as the text, and reuse them between calls to see what
 * carries over. The partner is replaced by a recording double, and the Lean checker by a function
 * put into the shared LEAN_TOOL_CHECKER, which is emptied again at the end.
 */
#include "turn/own_tools.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::turn;

namespace {

// Starts with the backtick that closes the title, so an expected text is built as the opening
// words, the title and this tail.
constexpr std::string_view OWN_QUEUED_TAIL =
    "` for drovik (delivered asynchronously over OSC; delivery errors are reported in the TUI)";

// Stands in for the partner and records a question before it decides whether to fail, so a failed
// ask still shows in the count. Answers are numbered by that count, which makes the first one
// "answer 1".
class OwnToolsPartner final : public agent::PairConnector {
public:
    std::vector<std::string> asked;
    std::vector<std::optional<std::string>> contexts;
    bool fail = false;
    Result<std::string> answer(std::string_view question, std::optional<std::string_view> context) override
    {
        asked.emplace_back(question);
        // Copies the view into an owned string, since the view may not outlive the call. A missing
        // context stays nullopt and is not turned into an empty string.
        contexts.emplace_back(context ? std::optional<std::string>(*context) : std::nullopt);
        if (fail)
            return std::unexpected(Error::not_available("partner"));
        return "answer " + std::to_string(asked.size());
    }
};

} // namespace

TEST(OwnTools, NoteCardArgumentsAndRefusals)
{
    // Pairs of raw arguments and the exact refusal. "[1]" is valid JSON but no object, the third
    // row lacks its closing brace, a title of blanks counts as empty, and null text counts as
    // missing rather than as a wrong type. The last row shows that the END line of a key is enough
    // to be refused.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[1]", "invalid drovik_note args: expected JSON object"},
        {R"({"title":1,"text":"x"})", "invalid drovik_note args"},
        {R"({"title":"t","text":"x")", "invalid drovik_note args"},
        {R"({"title":"t","text":"x","kind":"memo"})",
         "invalid drovik_note kind: expected summary, decision, plan, incident, or reference"},
        {R"({"title":"  ","text":"x"})", "drovik_note requires non-empty `title` and `text`"},
        {R"({"title":"t","text":null})", "drovik_note requires non-empty `title` and `text`"},
        {R"({"title":"t","text":"key -----END RSA PRIVATE KEY-----"})",
         "refused drovik_note: looks like it contains a secret or token"},
    };
    for (const auto& [arguments, text] : refused) {
        // A fresh variable for each row, so a request left by one row cannot hide or fake the
        // result of the next.
        std::optional<NoteCardRequest> pending;
        const tools::ToolOutcome outcome = drovik_note_run(arguments, pending);
        EXPECT_TRUE(outcome.is_error) << arguments;
        EXPECT_EQ(outcome.text, text) << arguments;
        EXPECT_FALSE(pending) << arguments;
    }
}

TEST(OwnTools, NoteCardQueued)
{
    std::optional<NoteCardRequest> pending;
    tools::ToolOutcome outcome = drovik_note_run(R"({"title":"Plan","kind":"Decision","text":"go","new":1,"x":[1]})", pending);
    EXPECT_FALSE(outcome.is_error);
    EXPECT_EQ(outcome.text, "queued note `Plan" + std::string(OWN_QUEUED_TAIL));
    // The kind "Decision" is stored in lower case, the number 1 for `new` reads as true, the
    // unknown key `x` is ignored, and the absent brief stays nullopt.
    EXPECT_EQ(pending, (NoteCardRequest{"Plan", std::nullopt, "decision", "go", true}));

    // `pending` still holds the first request here and is replaced as a whole. The string "FALSE"
    // is accepted for `new` whatever its case.
    outcome = drovik_note_run(R"({"title":"P","kind":"incident","text":"go","new":"FALSE","brief":"b"})", pending);
    EXPECT_EQ(pending, (NoteCardRequest{"P", "b", "incident", "go", false}));
    outcome = drovik_note_run(R"({"title":"P","kind":"plan","text":"go"})", pending);
    EXPECT_FALSE(pending->fresh_card);
}

TEST(OwnTools, PartnerQuestions)
{
    OwnToolsPartner partner;
    uint8_t asked = 0;
    std::vector<PartnerExchange> exchanges;
    // Neither the blank question nor the wrongly typed one uses up the limit: three more asks
    // still reach the partner below before the refusal comes.
    EXPECT_EQ(ask_partner_run(partner, asked, R"({"question":"  "})", exchanges).text,
              "ask_partner requires a non-empty `question`");
    EXPECT_TRUE(ask_partner_run(partner, asked, R"({"question":5})", exchanges).text.starts_with(
        "invalid ask_partner arguments: "));
    // The question is trimmed before it is passed on and recorded, and a null context is accepted
    // as none.
    const tools::ToolOutcome first = ask_partner_run(partner, asked, R"({"question":" why? ","context":null})", exchanges);
    EXPECT_FALSE(first.is_error);
    EXPECT_EQ(first.text, "answer 1");
    EXPECT_EQ(exchanges, (std::vector<PartnerExchange>{{"why?", "answer 1"}}));
    const std::string long_question(3000, 'q');
    (void)ask_partner_run(partner, asked, "{\"question\":\"" + long_question + "\"}", exchanges);
    // The 3000 letters are cut to the maximum instead of being refused.
    EXPECT_EQ(partner.asked.back().size(), ASK_PARTNER_QUESTION_MAX);
    partner.fail = true;
    // A failed ask uses up a turn too: it is the third after "why?" and the long question, so the
    // next one meets the limit.
    EXPECT_EQ(ask_partner_run(partner, asked, R"({"question":"q"})", exchanges).text,
              "ask_partner failed: partner: not available yet");
    const tools::ToolOutcome fourth = ask_partner_run(partner, asked, R"({"question":"q"})", exchanges);
    EXPECT_TRUE(fourth.is_error);
    EXPECT_EQ(fourth.text,
              "ask_partner limit reached (3/3 this turn): finish your current turn and hand the floor to your partner.");
    // The refused fourth question never got to the partner.
    EXPECT_EQ(partner.asked.size(), 3u);
}

TEST(OwnTools, AskPartnerPassesTheContextApart)
{
    OwnToolsPartner partner;
    uint8_t asked = 0;
    std::vector<PartnerExchange> exchanges;
    (void)ask_partner_run(partner, asked, R"({"question":"why?"})", exchanges);
    (void)ask_partner_run(partner, asked, R"({"question":"which?","context":"the lexer"})", exchanges);
    EXPECT_EQ(partner.asked, (std::vector<std::string>{"why?", "which?"}));
    EXPECT_EQ(partner.contexts, (std::vector<std::optional<std::string>>{std::nullopt, "the lexer"}));
}

TEST(OwnTools, LeanCheckArgumentsAndTheChecker)
{
    // No checker is installed yet, so even valid code ends in "not available yet" and leaves no
    // record. This part has to come before the set() below.
    std::optional<LeanCheckRecord> pending;
    EXPECT_EQ(lean_check_run("{}", "/w", pending).text,
              "lean_check requires either `code` (Lean 4 source) or `path` (path to `.lean` file)");
    EXPECT_TRUE(lean_check_run(R"({"code":5})", "/w", pending).text.starts_with("invalid lean_check args: "));
    EXPECT_EQ(lean_check_run(R"({"code":"theorem t : True := trivial"})", "/w", pending).text,
              "lean_check: not available yet");
    EXPECT_FALSE(pending);

    std::vector<LeanCheckInput> asked;
    LEAN_TOOL_CHECKER.set([&](const LeanCheckInput& input) -> Result<LeanCheckRecord> {
        asked.push_back(input);
        LeanCheckRecord record;
        record.summary = "verdict";
        // Unsorted and with a repeat, to show that the stored record comes out sorted and without
        // duplicates.
        record.axioms = {"propext", "Classical.choice", "propext"};
        record.ok = 2;
        // The two runs differ in this count alone: 1 by path, 0 for inline code. It also shows
        // that the code is dropped when a path is given, and that one sorry makes the outcome an
        // error although ok is 2.
        record.sorry = input.code ? 0 : 1;
        return record;
    });
    // The path wins over the code and is joined to the working directory.
    const tools::ToolOutcome by_path = lean_check_run(R"({"code":"x","path":"a/B.lean"})", "/w", pending);
    EXPECT_TRUE(by_path.is_error);
    EXPECT_EQ(by_path.text, "verdict");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, std::filesystem::path("/w/a/B.lean"));
    ASSERT_TRUE(pending);
    // The record keeps the path as the model wrote it, while the checker got the joined one.
    EXPECT_EQ(pending->source, "a/B.lean");
    EXPECT_EQ(pending->origin, agent::LeanOrigin::Tool);
    EXPECT_EQ(pending->axioms, (std::vector<std::string>{"Classical.choice", "propext"}));
    const tools::ToolOutcome inline_code = lean_check_run(R"({"code":"x"})", "/w", pending);
    EXPECT_FALSE(inline_code.is_error);
    EXPECT_EQ(pending->source, "inline");
    EXPECT_EQ(asked[1].base, std::filesystem::path("/w"));
    // The checker holds a reference to the local `asked`, so it must be gone before the test
    // returns.
    LEAN_TOOL_CHECKER.set({});
}
