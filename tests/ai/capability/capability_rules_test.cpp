/*
 * Checks the rules that identifiers, scopes and declared model facts have to keep, by running
 * tables of inputs through the validators and comparing the error text. message_of turns a success
 * into an empty string, so one column of a table states both outcomes. The builders control,
 * efforts_of and known_word put together the nested values that the rows need. Each row on native
 * facts starts from a default NativeFacts, in which nothing is declared, and changes only what it
 * is about. Where a row breaks two rules, its message fixes which check runs first.
 */
#include "ai/capability/rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quarnel::ai::capability {
namespace {

std::string message_of(const Result<void>& result)
{
    return result ? std::string() : result.error().message();
}

TEST(CapabilityRules, SafeIdentifiers)
{
    struct Case {
        std::string text;
        bool safe;
    };
    // 256 bytes is the longest accepted identifier, and an empty one is refused. Slash, at sign,
    // plus, colon and square brackets are allowed besides letters, digits, dot, dash and
    // underscore. Blanks, tabs, "#" and bytes outside ASCII are not.
    const Case cases[] = {
        {"deepseek-v4-flash", true},
        {"gpt-5.1-codex", true},
        {"openai/gpt-4o@2024+x", true},
        {"claude-opus-4[1m]", true},
        {"a_b:c", true},
        {std::string(256, 'a'), true},
        {std::string(257, 'a'), false},
        {"", false},
        {"has space", false},
        {"num#ber", false},
        {"caf\xc3\xa9", false},
        {"tab\t", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_safe_id(c.text), c.safe) << c.text;
}

TEST(CapabilityRules, ScopeIdentifiersAndAttributes)
{
    struct Case {
        std::string provider;
        std::string model;
        std::vector<std::string> attributes;
        // Checked as a list of its own: the second row has "a" in both lists and still passes, so
        // uniqueness holds within each list, not across the two.
        std::vector<std::string> extra;
        std::string message;
    };
    const std::string bad_id = "invalid provider or model identifier";
    const std::string bad_attributes = "scope attributes must be safe, sorted and unique";
    // Each name must be greater than the one before it, byte by byte. {"A", "a"} passes because
    // capitals sort before small letters, {"a", "ab"} passes because a prefix sorts first, and
    // {"a", "a"} fails since equal is not greater. An empty name is unsafe and gives the same
    // message.
    const Case cases[] = {
        {"openai", "gpt-5", {}, {}, ""},
        {std::string(256, 'p'), "m", {"a", "b"}, {"A", "a"}, ""},
        {std::string(257, 'p'), "m", {}, {}, bad_id},
        {"", "m", {}, {}, bad_id},
        {"p", "bad model", {}, {}, bad_id},
        // Identifiers come before the attribute lists.
        {"p", "", {"b", "a"}, {}, bad_id},
        {"p", "m", {"b", "a"}, {}, bad_attributes},
        {"p", "m", {"a", "a"}, {}, bad_attributes},
        {"p", "m", {""}, {}, bad_attributes},
        {"p", "m", {"ab", "a"}, {}, bad_attributes},
        {"p", "m", {"a", "ab"}, {}, ""},
        {"p", "m", {}, {"x", "x"}, bad_attributes},
    };
    for (const auto& c : cases) {
        CapabilityScope scope;
        scope.provider = c.provider;
        scope.model = c.model;
        scope.attributes = c.attributes;
        scope.extra_attributes = c.extra;
        EXPECT_EQ(message_of(capability_identifier_validate(scope)), c.message) << c.provider << " " << c.model;
    }
}

// T is deduced from the payload, which a bare braced list does not allow; that is why the callers
// write out std::vector<ThinkingMode>{...}.
template <class T>
Control<T> control(ControlState state, T payload)
{
    return {state, std::move(payload)};
}

// Without a second argument the default effort is an empty DefaultWord, which states nothing and
// so cannot conflict with the names.
EffortOptions efforts_of(std::vector<std::string> names, DefaultWord default_effort = {})
{
    return {std::move(names), std::move(default_effort)};
}

DefaultWord known_word(std::string word)
{
    return {DefaultWord::State::Known, std::move(word)};
}

TEST(CapabilityRules, NativeFactsInCheckingOrder)
{
    using Edit = std::function<void(NativeFacts&)>;
    struct Case {
        const char* name;
        // Changes the facts in place, so a row can break several rules at once or set fields that
        // depend on each other.
        Edit edit;
        std::string message;
    };
    // A native mode is known by its word, while the built-in kinds, such as Enabled below, leave
    // the word empty.
    const auto native = [](std::string word) { return ThinkingMode{ThinkingMode::Kind::Native, std::move(word)}; };
    const ThinkingMode enabled{ThinkingMode::Kind::Enabled, {}};
    // A payload counts only when its state declares it. The range {6, 5} is an error when Fixed or
    // Controllable and ignored when Unsupported; empty efforts pass when Unknown, and a limit of 0
    // is refused only when Known. Equal bounds such as {5, 5} are a valid range.
    const Case cases[] = {
        {"all unknown", [](NativeFacts&) {}, ""},
        {"zero context window",
         [](NativeFacts& f) { f.context_window = {TokenLimit::State::Known, 0}; }, "zero token limit"},
        {"limits before efforts",
         [](NativeFacts& f) {
             // Two rules are broken here, a zero limit and an empty effort list. The limit's
             // message is expected, so moving the effort check to the front would fail this row.
             f.answer_limit = {TokenLimit::State::Known, 0};
             f.efforts = control(ControlState::Fixed, efforts_of({}));
         },
         "zero token limit"},
        {"unsupported limit holding zero", [](NativeFacts& f) { f.output_limit = {TokenLimit::State::Unsupported, 0}; }, ""},
        {"equal bounds", [](NativeFacts& f) { f.output_control = control(ControlState::Fixed, BudgetRange{5, 5}); }, ""},
        {"inverted output range",
         [](NativeFacts& f) { f.output_control = control(ControlState::Fixed, BudgetRange{6, 5}); },
         "inverted budget range"},
        {"inverted budget range",
         [](NativeFacts& f) { f.budget_control = control(ControlState::Controllable, BudgetRange{6, 5}); },
         "inverted budget range"},
        {"inverted but unsupported",
         [](NativeFacts& f) { f.output_control = control(ControlState::Unsupported, BudgetRange{6, 5}); }, ""},
        {"empty efforts declared",
         [](NativeFacts& f) { f.efforts = control(ControlState::Fixed, efforts_of({})); },
         "empty or invalid native effort names"},
        {"empty efforts unknown", [](NativeFacts& f) { f.efforts = control(ControlState::Unknown, efforts_of({})); }, ""},
        {"unsafe effort name",
         [](NativeFacts& f) { f.efforts = control(ControlState::Controllable, efforts_of({"low", "very high"})); },
         "empty or invalid native effort names"},
        {"duplicate effort",
         [](NativeFacts& f) { f.efforts = control(ControlState::Controllable, efforts_of({"low", "low"})); },
         "duplicate native effort name"},
        {"default not declared",
         [](NativeFacts& f) {
             // "medium" is a well-formed name, so only the comparison with the listed efforts can
             // refuse it.
             f.efforts = control(ControlState::Controllable, efforts_of({"low", "high"}, known_word("medium")));
         },
         "default effort is not declared"},
        {"unsupported default",
         [](NativeFacts& f) {
             // An unsupported default has no word to look up, so it is not compared with the list.
             f.efforts = control(ControlState::Controllable,
                                 efforts_of({"low", "high"}, {DefaultWord::State::Unsupported, {}}));
         },
         ""},
        {"empty thinking modes",
         [](NativeFacts& f) { f.thinking_modes = control(ControlState::Fixed, std::vector<ThinkingMode>{}); },
         "empty thinking modes"},
        {"repeated mode",
         [&](NativeFacts& f) {
             f.thinking_modes = control(ControlState::Controllable, std::vector<ThinkingMode>{enabled, enabled});
         },
         "invalid or duplicate thinking mode"},
        {"fixed mode and native of the same name",
         [&](NativeFacts& f) {
             // Two modes are the same only when both kind and word agree, so the built-in Enabled
             // and a native mode called "enabled" may stand side by side.
             f.thinking_modes =
                 control(ControlState::Controllable, std::vector<ThinkingMode>{enabled, native("enabled")});
         },
         ""},
        {"repeated native mode",
         [&](NativeFacts& f) {
             // For native modes the word decides, so two called "x" are a repeat although other
             // native words could be added.
             f.thinking_modes =
                 control(ControlState::Controllable, std::vector<ThinkingMode>{native("x"), native("x")});
         },
         "invalid or duplicate thinking mode"},
        {"unsafe native mode",
         [&](NativeFacts& f) {
             // The empty word fails the identifier rule and shares its message with a repeated
             // mode.
             f.thinking_modes = control(ControlState::Controllable, std::vector<ThinkingMode>{native("")});
         },
         "invalid or duplicate thinking mode"},
        {"off word unsafe", [](NativeFacts& f) { f.off_value = {OffValue::State::Word, "no way"}; },
         "invalid native off value"},
        {"off word safe", [](NativeFacts& f) { f.off_value = {OffValue::State::Word, "none"}; }, ""},
        {"verbosity default unsafe",
         [](NativeFacts& f) { f.verbosity = control(ControlState::Fixed, known_word("")); },
         "invalid native verbosity default"},
        {"verbosity unknown ignores its word",
         [](NativeFacts& f) { f.verbosity = control(ControlState::Unknown, known_word("")); }, ""},
    };
    for (const auto& c : cases) {
        // Fresh facts for each row, so that no edit carries over into the next one.
        NativeFacts facts;
        c.edit(facts);
        EXPECT_EQ(message_of(capability_native_validate(facts)), c.message) << c.name;
    }
}

TEST(CapabilityRules, NativeDefaultAgainstDeclaredEfforts)
{
    struct Case {
        const char* name;
        DefaultWord native_default;
        Control<EffortOptions> efforts;
        std::string message;
    };
    // Unsupported is a statement of its own, unlike an unknown default: it agrees with another
    // Unsupported and with an unknown default but conflicts with a known word.
    const DefaultWord unsupported{DefaultWord::State::Unsupported, {}};
    // "high" against a declared default of "low" is a conflict even though "high" is in the list.
    // The word itself must be safe even when the efforts are unknown, as "x y" shows, but a safe
    // word is not looked up unless efforts are declared. An unknown native default passes against
    // any declared one.
    const Case cases[] = {
        {"high over low,high", known_word("high"),
         control(ControlState::Controllable, efforts_of({"low", "high"})), ""},
        {"high against default low", known_word("high"),
         control(ControlState::Controllable, efforts_of({"low", "high"}, known_word("low"))),
         "conflicting native defaults"},
        {"high over low,medium", known_word("high"),
         control(ControlState::Controllable, efforts_of({"low", "medium"})), "native default is not an option"},
        {"unsafe word", known_word("x y"), control(ControlState::Unknown, efforts_of({})), "invalid native default"},
        {"efforts not declared", known_word("high"), control(ControlState::Unsupported, efforts_of({})), ""},
        {"unknown default", DefaultWord{}, control(ControlState::Fixed, efforts_of({"low"}, known_word("low"))), ""},
        {"unsupported over unknown", unsupported, control(ControlState::Fixed, efforts_of({"low"})), ""},
        {"unsupported over unsupported", unsupported, control(ControlState::Fixed, efforts_of({"low"}, unsupported)),
         ""},
        {"unsupported against known", unsupported,
         control(ControlState::Fixed, efforts_of({"low"}, known_word("low"))), "conflicting native defaults"},
        {"same known", known_word("low"), control(ControlState::Fixed, efforts_of({"low"}, known_word("low"))), ""},
    };
    for (const auto& c : cases) {
        NativeFacts facts;
        // Only the efforts are filled in, since the check compares the native default with them
        // alone.
        facts.efforts = c.efforts;
        EXPECT_EQ(message_of(native_default_check(c.native_default, facts)), c.message) << c.name;
    }
}

} // namespace
} // namespace quarnel::ai::capability
