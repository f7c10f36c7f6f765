// The key vocabulary of a native model row: what each object declares, and the fixed texts
// of every disagreement.
#include "accounts/catalog/native/vocabulary.h"
#include "tests/accounts/catalog_native_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using namespace native_test;

// The two outputs of reading one model row. A case's JSON text goes through declarations(), which
// fills both members. check_vocabulary() then compares the error text and the facts but not the
// notes, so a test that cares about a note has to look at it itself, as DefaultEffortOverLevels
// does.
struct Read {
    NativeFacts facts;
    std::vector<std::string> notes;
};

// A failure in either step comes back as the error of the Result, which is how a case can expect
// the reader's own error text. The facts collected before a conflict was met are dropped with the
// local Read.
Result<Read> declarations(const std::string& row)
{
    JsonMemberList members = QUARNEL_TRY(json_object_members(row));
    Read read;
    QUARNEL_TRY(native_model_declarations_read(members, read.facts, read.notes));
    return read;
}

// The three arguments share one type, so a swapped pair still compiles: the order is input,
// context, output. An argument given as {} leaves its field as NativeFacts creates it, so
// limits({}, {}, 4096) expects an output limit and nothing declared for the other two.
NativeFacts limits(std::optional<uint64_t> input, std::optional<uint64_t> context, std::optional<uint64_t> output)
{
    NativeFacts facts;
    if (input)
        facts.input_limit = limit(*input);
    if (context)
        facts.context_window = limit(*context);
    if (output)
        facts.output_limit = limit(*output);
    return facts;
}

// Leaves off_value alone. A list that contains the disabled mode also declares how thinking is
// turned off, so such a case has to wrap this result in vocabulary_off().
NativeFacts modes(ControlState state, std::vector<ThinkingMode> list)
{
    NativeFacts facts;
    facts.thinking_modes.state = state;
    facts.thinking_modes.payload = std::move(list);
    return facts;
}

// The native word belongs to Kind::Native, for a mode outside the known kinds such as "deep". The
// known kinds keep it empty, and a word left on one of them would make the comparison of facts
// fail.
ThinkingMode vocabulary_mode(ThinkingMode::Kind kind, std::string native = "")
{
    return ThinkingMode{kind, std::move(native)};
}

// Takes the facts by value and hands the copy back, so it can wrap what another builder returns,
// as in vocabulary_off(efforts_only(...), State::Word, "none"). The word goes with State::Word;
// the other states used here leave it empty.
NativeFacts vocabulary_off(NativeFacts facts, OffValue::State state, std::string word = "")
{
    facts.off_value.state = state;
    facts.off_value.word = std::move(word);
    return facts;
}

// The payload is the pair in the order minimum, maximum, so the bounds 1024 and 32768 must be
// passed that way round.
NativeFacts budget(ControlState state, uint64_t minimum, uint64_t maximum)
{
    NativeFacts facts;
    facts.budget_control.state = state;
    facts.budget_control.payload = {minimum, maximum};
    return facts;
}

// An empty default leaves the payload unset instead of storing an empty word. A case whose default
// is dropped by the reader therefore expects the same facts as a row without a default.
NativeFacts verbosity(ControlState state, std::string default_word = "")
{
    NativeFacts facts;
    facts.verbosity.state = state;
    if (!default_word.empty())
        facts.verbosity.payload = word(default_word);
    return facts;
}

// Sets the state alone: a row that denies thinking is expected to yield no mode list and no off
// value.
NativeFacts unsupported_thinking()
{
    NativeFacts facts;
    facts.thinking_modes.state = ControlState::Unsupported;
    return facts;
}

// One row of a test table. Either error holds a text and facts is left out, or error is "" and
// facts is compared in full. A case with "" and {} therefore claims something definite: the row is
// accepted and declares nothing.
struct VocabularyCase {
    std::string name;
    std::string row;
    std::string error; // "" when the facts are expected
    NativeFacts facts{};
};

// Uses EXPECT throughout and prints the case name, so one broken case does not hide the ones after
// it.
void check_vocabulary(const std::vector<VocabularyCase>& cases)
{
    for (const VocabularyCase& one : cases) {
        Result<Read> read = declarations(one.row);
        EXPECT_EQ(error_of(read), one.error) << one.name;
        // The facts may be read from a successful Result alone. When a case expects an error, or
        // the reading failed unexpectedly, the comparison above has already reported what there is
        // to report.
        if (read && one.error.empty()) {
            EXPECT_EQ(read->facts, one.facts) << one.name;
        }
    }
}

// Different spellings of one limit are merged, so 4096 twice is one fact, while 4096 against 8192
// is an error and neither value is preferred. Null counts as not declared, but 0, 1.5 and "8192"
// are refused instead of being ignored or converted.
TEST(CatalogNativeVocabulary, TokenLimitsAndTheirSynonyms)
{
    check_vocabulary({
        {"two synonyms agree", R"({"max_tokens":4096,"max_output_tokens":4096})", "", limits({}, {}, 4096)},
        {"two synonyms differ", R"({"max_tokens":4096,"max_output_tokens":8192})", "conflicting native token counts"},
        {"all three facts", R"({"inputTokenLimit":100,"contextWindow":200,"outputLimit":50})", "",
         limits(100, 200, 50)},
        {"zero is refused", R"({"context_length":0})", "zero native token limit"},
        {"a string count", R"({"context_length":"8192"})", "invalid native token count"},
        {"a fraction", R"({"context_length":1.5})", "invalid native token count"},
        {"null declares nothing", R"({"context_length":null})", "", {}},
        {"limits are not read inside capabilities", R"({"capabilities":{"max_output_tokens":10}})", "", {}},
        {"unknown keys are ignored", R"({"max_len":5,"description":"x"})", "", {}},
    });
}

// Lists are compared in order: ["low","high"] against ["high","low"] is a conflict although the
// words are the same. An empty list gives way to a full one. A default marked on an element and a
// default_effort key are one declaration, so "high" with "high" merges and "high" with "medium"
// fails.
TEST(CatalogNativeVocabulary, EffortOptionsDefaultsAndSupport)
{
    // Three rules meet in these rows. A false settable or writable turns Controllable into Fixed.
    // An off word such as "none" stays in the option list and also becomes the off value. A true
    // mandatory says that turning off is unsupported, which is why it cannot stand beside the
    // option "off".
    check_vocabulary({
        {"a list of words", R"({"supported_reasoning_levels":["low","high"]})", "",
         efforts_only(ControlState::Controllable, {"low", "high"})},
        {"efforts under capabilities", R"({"capabilities":{"reasoning_efforts":["low"]}})", "",
         efforts_only(ControlState::Controllable, {"low"})},
        {"the same words in another order",
         R"({"supported_reasoning_levels":["low","high"],"reasoningEfforts":["high","low"]})",
         "conflicting native effort options"},
        {"an empty list beside a full one", R"({"supported_efforts":[],"reasoningEfforts":["low"]})", "",
         efforts_only(ControlState::Controllable, {"low"})},
        {"a default element beside another default key",
         R"({"supported_efforts":[{"effort":"low"},{"effort":"high","default":true}],"default_effort":"medium"})",
         "conflicting native declarations"},
        {"a default element and the same default key",
         R"({"supported_efforts":[{"effort":"low"},{"effort":"high","default":true}],"default_effort":"high"})", "",
         efforts_only(ControlState::Controllable, {"low", "high"}, "high")},
        {"two default elements", R"({"supported_efforts":[{"value":"low","isDefault":true},{"name":"high","default":true}]})",
         "conflicting native declarations"},
        {"an unsupported element is skipped", R"({"supported_efforts":[{"effort":"low","supported":false},"high"]})", "",
         efforts_only(ControlState::Controllable, {"high"})},
        {"support denied beside options", R"({"supports_reasoning_effort":false,"reasoning_efforts":["low"]})",
         "conflicting native effort support"},
        {"support denied alone", R"({"supportsEffort":false})", "",
         efforts_only(ControlState::Unsupported, {})},
        {"support flags disagree", R"({"supports_reasoning_effort":true,"supportsEffort":false})",
         "conflicting native flags"},
        {"a number among the options", R"({"reasoning_efforts":["low",3]})", "invalid native effort option"},
        {"a word twice", R"({"reasoning_efforts":["low","low"]})", "duplicate native capability word"},
        {"a word with a space", R"({"reasoning_efforts":["very low"]})", "invalid native capability word"},
        {"the object form under effort",
         R"({"effort":{"low":{"supported":true},"high":{"supported":false},"note":"x"}})", "",
         efforts_only(ControlState::Controllable, {"low"})},
        {"the object form is not read under capabilities",
         R"({"capabilities":{"low":{"supported":true},"high":{"supported":false}}})", "", {}},
        {"the object form is not read under reasoning",
         R"({"reasoning":{"low":{"supported":true},"high":{"supported":false}}})", "", {}},
        {"off words among fixed options", R"({"reasoning_efforts":["none","low"],"settable":false})", "",
         vocabulary_off(efforts_only(ControlState::Fixed, {"none", "low"}), OffValue::State::Word, "none")},
        {"mandatory against an off word", R"({"reasoning_efforts":["off","low"],"mandatory":true})",
         "conflicting native declarations"},
        {"mandatory alone", R"({"mandatory":true})", "", vocabulary_off(NativeFacts{}, OffValue::State::Unsupported)},
        {"mandatory of another type", R"({"mandatory":"yes"})", "invalid native catalog JSON"},
        {"row and nested lists agree", R"({"reasoning_efforts":["low"],"reasoning":{"supported_levels":["low"]}})", "",
         efforts_only(ControlState::Controllable, {"low"})},
        {"row and nested lists differ",
         R"({"reasoning_efforts":["low"],"reasoning":{"supported_levels":["high"]}})",
         "conflicting catalog declarations"},
        {"settable row and fixed nested list",
         R"({"reasoning_efforts":["low"],"thinking":{"supported_levels":["low"],"writable":false}})",
         "conflicting catalog declarations"},
    });
}

// The default may sit at a different nesting level from its options, and the levels must agree.
// The error text tells where the clash was: two keys of one object give "conflicting native effort
// defaults", two levels give "conflicting native declarations".
TEST(CatalogNativeVocabulary, DefaultEffortOverLevels)
{
    // The last two rows fix the depth limit. The path capabilities, reasoning, thinking, effort is
    // four objects below the row and its default "high" is found. One more capabilities inside
    // makes five, and the default there is passed over without an error, leaving just the options.
    check_vocabulary({
        {"a default with its options", R"({"reasoning_efforts":["low","high"],"reasoning":{"default_effort":"high"}})",
         "", efforts_only(ControlState::Controllable, {"low", "high"}, "high")},
        {"nested defaults disagree",
         R"({"reasoning_efforts":["low","high"],"default_effort":"low","reasoning":{"default_effort":"high"}})",
         "conflicting native declarations"},
        {"default keys of one level disagree", R"({"default_effort":"low","defaultEffort":"high"})",
         "conflicting native effort defaults"},
        {"four levels down is read",
         R"({"reasoning_efforts":["low","high"],"capabilities":{"reasoning":{"thinking":{"effort":{"default_effort":"high"}}}}})",
         "", efforts_only(ControlState::Controllable, {"low", "high"}, "high")},
        {"five levels down is not read",
         R"({"reasoning_efforts":["low","high"],"capabilities":{"reasoning":{"thinking":{"effort":{"capabilities":{"default_effort":"high"}}}}}})",
         "", efforts_only(ControlState::Controllable, {"low", "high"})},
    });
    // Without options the default is only a note, written once whatever the levels repeating it.
    Result<Read> read = declarations(R"({"default_effort":"high","reasoning":{"default_effort":"high"}})");
    // Has to be fatal, because the checks below look inside the Result.
    ASSERT_TRUE(read) << read.error().message();
    // A default with no option list must not reach the facts, or the row would seem to declare an
    // effort control.
    EXPECT_EQ(read->facts, NativeFacts{});
    // Comparing the whole vector catches a second copy of the note as well as a missing one.
    EXPECT_EQ(read->notes, (std::vector<std::string>{std::string(NOTE_DEFAULT_WITHOUT_OPTIONS)}));
}

// A flag and a list are weighed differently. The false in "thinking" overrides a true
// supports_thinking and gives Unsupported, but beside a mode list it is a conflict. A mode object
// whose supported is false is left out of the list, so enabled true with adaptive false leaves one
// mode.
TEST(CatalogNativeVocabulary, ThinkingModesAndBudgets)
{
    // A budget needs both ends: a minimum of 2048 alone declares nothing, while 2048 with a
    // maximum of 1024 is an inverted range. Two sources must agree on state as well as numbers. In
    // the last row both say 1 to 9, but the plain keys mean Controllable and the object with
    // settable false means Fixed, so they conflict.
    check_vocabulary({
        {"modes with disabled", R"({"modes":["adaptive","disabled"]})", "",
         vocabulary_off(modes(ControlState::Controllable, {vocabulary_mode(ThinkingMode::Kind::Adaptive), vocabulary_mode(ThinkingMode::Kind::Disabled)}),
             OffValue::State::DisabledMode)},
        {"native and fixed modes", R"({"thinking":{"types":["enabled","deep"],"settable":false}})", "",
         modes(ControlState::Fixed, {vocabulary_mode(ThinkingMode::Kind::Enabled), vocabulary_mode(ThinkingMode::Kind::Native, "deep")})},
        {"modes as an object", R"({"thinkingModes":{"enabled":{"supported":true},"adaptive":{"supported":false}}})", "",
         modes(ControlState::Controllable, {vocabulary_mode(ThinkingMode::Kind::Enabled)})},
        {"modes as a single string", R"({"modes":"enabled"})", "invalid native thinking modes"},
        {"thinking false beside support true", R"({"thinking":false,"supports_thinking":true})", "",
         unsupported_thinking()},
        {"thinking false beside modes", R"({"thinking":false,"modes":["enabled"]})", "conflicting native controls"},
        {"reasoning not supported", R"({"reasoning":{"supported":false}})", "", unsupported_thinking()},
        {"reasoning supported of another type", R"({"reasoning":{"supported":1}})", "invalid native catalog JSON"},
        {"an inverted model range", R"({"min_budget_tokens":2048,"max_budget_tokens":1024})", "inverted budget range"},
        {"a minimum alone", R"({"min_budget_tokens":2048})", "", {}},
        {"a model range", R"({"minThinkingBudget":1024,"maxThinkingBudget":4096})", "",
         budget(ControlState::Controllable, 1024, 4096)},
        {"a fixed budget object", R"({"thinking_budget":{"min":1024,"max":32768,"writable":false}})", "",
         budget(ControlState::Fixed, 1024, 32768)},
        {"a budget object beside budget false",
         R"({"thinking_budget":{"min":1024,"max":32768,"writable":false},"budget_tokens":false})",
         "conflicting native controls"},
        {"budget false", R"({"thinkingBudget":{"supported":false}})", "",
         [] { NativeFacts f; f.budget_control.state = ControlState::Unsupported; return f; }()},
        {"a budget object inverted", R"({"thinkingBudgetRange":{"minimum":9,"maximum":1}})", "inverted budget range"},
        {"model range beside a fixed object",
         R"({"min_budget_tokens":1,"max_budget_tokens":9,"budget_tokens":{"min":1,"max":9,"settable":false}})",
         "conflicting native controls"},
    });
}

// A default word is treated more gently here than an effort word: "very low" is dropped and the
// control stays Controllable, whereas the same text among the efforts is an error. A default that
// is not a string still fails the row. When verbosity is unsupported, the default "x" is not kept.
TEST(CatalogNativeVocabulary, VerbosityLastDeclarationWins)
{
    check_vocabulary({
        {"with a default", R"({"support_verbosity":true,"default_verbosity":"medium"})", "",
         verbosity(ControlState::Controllable, "medium")},
        {"a default with a space is dropped", R"({"supports_verbosity":true,"default_verbosity":"very low"})", "",
         verbosity(ControlState::Controllable)},
        {"a default of another type", R"({"support_verbosity":true,"default_verbosity":3})",
         "invalid native catalog JSON"},
        {"not supported", R"({"support_verbosity":false,"default_verbosity":"x"})", "",
         verbosity(ControlState::Unsupported)},
    });
}

// Checks both sides of the limit: 128 words are accepted whole, and one more fails the list
// instead of being cut off.
TEST(CatalogNativeVocabulary, OptionListsHold128Words)
{
    std::string list;
    // Builds "e0","e1" and so on up to "e127", with the comma placed before every word but the
    // first. The words differ because a repeated one would be refused for another reason.
    for (int i = 0; i < 128; ++i)
        list += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
    auto read = native_option_list_read("[" + list + "]");
    // The list must have been read before its words can be counted.
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->words.size(), 128u);
    // "e999" is outside e0 to e127, so the 129th word is new and the size limit is the rule that
    // answers, not the check for duplicates.
    EXPECT_EQ(error_of(native_option_list_read("[" + list + ",\"e999\"]")),
              "native capability vocabulary exceeds size limit");
}

// Calls the search for a default directly, with no NativeFacts passed in, so its answer can be
// checked apart from the rest of the reading.
TEST(CatalogNativeVocabulary, DefaultFindAgreesOverLevelsWithoutTouchingFacts)
{
    // The expected field folds three outcomes into one string, so that the table stays flat. "-"
    // cannot be mistaken for a word or an error text used here.
    struct FindCase {
        std::string object;
        std::string expected; // the word, "-" none, or an error text
    };
    const std::vector<FindCase> cases = {
        {R"({})", "-"},
        {R"({"default_effort":"low","thinking":{"defaultThinkingLevel":"low"}})", "low"},
        {R"({"effort":{"default_effort":"high"}})", "high"},
        {R"({"default_effort":"low","effort":{"default_effort":"high"}})", "conflicting native declarations"},
    };
    for (const FindCase& one : cases) {
        auto members = json_object_members(one.object);
        // A mistyped object in the table stops the test here, before its members are dereferenced.
        ASSERT_TRUE(members);
        auto found = native_effort_default_find(*members, 0);
        // Two layers are unwrapped: a failed search gives its message, and a successful one may
        // still hold no word, which becomes "-". For "low" on the row and "high" under effort the
        // result is the conflict text, so the outer level does not silently win.
        EXPECT_EQ(found ? found->value_or("-") : found.error().message(), one.expected) << one.object;
    }
}

} // namespace
} // namespace quarnel::accounts
