// The effort facts of the documented ladder rows.
#include "accounts/catalog/builtin/adapter_efforts.h"

#include "platform/error.h"

#include <initializer_list>

namespace quarnel::accounts {

namespace {

using ai::capability::ControlState;
using ai::capability::DefaultWord;
using ai::capability::NativeFacts;
using ai::capability::OffValue;

using Words = std::initializer_list<std::string_view>;

// Turns a built-in effort ladder row into facts: which effort words its models accept, which one
// is the default, and how effort is turned off. adapter_effort_facts picks a branch by provider,
// some providers go on to a helper that picks by prefix, and controllable or unsupported writes
// the result into the caller's facts. Prefixes are compared as whole row keys, not matched against
// model names. In several branches a row without an entry ends the program, so a new ladder row
// needs its branch here as well.
const Words LOW_TO_MAX = {"low", "medium", "high", "xhigh", "max"};
// The words behind these lists live as long as the namespace-scope constants do, so passing Words
// by value is fine; it copies no strings.
const Words LOW_HIGH_MAX = {"low", "high", "max"};
const Words EFFORTS_LOW_MEDIUM_HIGH = {"low", "medium", "high"};
const Words LOW_TO_XHIGH = {"low", "medium", "high", "xhigh"};

// Used with ladders whose words include "none", so that turning effort off sends one of the listed
// words.
OffValue off_word_none() { return OffValue{OffValue::State::Word, "none"}; }
OffValue off_unsupported() { return OffValue{OffValue::State::Unsupported, {}}; }
OffValue off_disabled_mode() { return OffValue{OffValue::State::DisabledMode, {}}; }
OffValue off_unknown() { return OffValue{}; }

// Replaces the names and the off value, but an empty default_word leaves default_effort as the
// caller had it. Callers pass "" when no default is to be stated.
void controllable(NativeFacts& facts, Words names, std::string_view default_word, OffValue off)
{
    facts.efforts.state = ControlState::Controllable;
    facts.efforts.payload.names.assign(names.begin(), names.end());
    if (!default_word.empty())
        facts.efforts.payload.default_effort = DefaultWord{DefaultWord::State::Known, std::string(default_word)};
    facts.off_value = std::move(off);
}

// Leaves the effort names and default untouched; native_facts_equal ignores them in this state.
void unsupported(NativeFacts& facts, OffValue off)
{
    facts.efforts.state = ControlState::Unsupported;
    facts.off_value = std::move(off);
}

// Being noreturn, it can stand as the last statement of a branch without a return after it.
[[noreturn]] void no_facts(std::string_view what) { fatal(std::string("internal error: entered unreachable code: ").append(what)); }

// Compares whole texts: "gpt-5.5-pro" does not match the option "gpt-5.5", so the order of the
// branches that use it does not matter.
bool efforts_one_of(std::string_view text, Words options)
{
    for (const auto option : options)
        if (text == option)
            return true;
    return false;
}

void openai_facts(std::string_view prefix, NativeFacts& facts)
{
    // Same words as the next branch, but this one also states a default, "medium".
    if (prefix == "gpt-6-")
        return controllable(facts, {"none", "low", "medium", "high", "xhigh", "max"}, "medium", off_word_none());
    if (prefix == "gpt-5.6-")
        return controllable(facts, {"none", "low", "medium", "high", "xhigh", "max"}, "", off_word_none());
    if (efforts_one_of(prefix, {"gpt-5.5", "gpt-5.4", "gpt-5.2"}))
        return controllable(facts, {"none", "low", "medium", "high", "xhigh"}, "", off_word_none());
    // Here the default is "none", so effort is off unless a word is chosen.
    if (prefix == "gpt-5.1")
        return controllable(facts, {"none", "low", "medium", "high"}, "none", off_word_none());
    // The trailing hyphen is part of the row key; "gpt-6.1" without it would not match.
    if (efforts_one_of(prefix, {"gpt-6.2-", "gpt-6.1-", "gpt-6-astra"}))
        return controllable(facts, LOW_TO_MAX, "", off_unsupported());
    if (efforts_one_of(prefix, {"gpt-5.5-pro", "gpt-5.4-pro", "gpt-5.2-pro"}))
        return controllable(facts, {"medium", "high", "xhigh"}, "", off_unsupported());
    // A ladder of one word: effort is controllable in form, yet "high" is the only choice.
    if (prefix == "gpt-5-pro")
        return controllable(facts, {"high"}, "", off_unsupported());
    if (efforts_one_of(prefix, {"gpt-5.3-codex", "gpt-5.2-codex"}))
        return controllable(facts, LOW_TO_XHIGH, "", off_unsupported());
    if (prefix == "gpt-5.1-codex")
        return controllable(facts, EFFORTS_LOW_MEDIUM_HIGH, "", off_unsupported());
    no_facts("every OpenAI row has native effort facts");
}

// These ladders have no "none" word; effort is turned off through the disabled mode instead.
void anthropic_facts(std::string_view prefix, NativeFacts& facts)
{
    if (efforts_one_of(prefix, {"claude-opus-5", "claude-sonnet-5", "claude-fable-5", "claude-mythos-5", "claude-haiku-5",
                        "claude-opus-4-8", "claude-opus-4-7"}))
        return controllable(facts, LOW_TO_MAX, "", off_disabled_mode());
    if (efforts_one_of(prefix, {"claude-opus-4-6", "claude-sonnet-4-6", "claude-mythos-preview"}))
        return controllable(facts, {"low", "medium", "high", "max"}, "", off_disabled_mode());
    if (prefix == "claude-opus-4-5")
        return controllable(facts, EFFORTS_LOW_MEDIUM_HIGH, "", off_disabled_mode());
    no_facts("every Anthropic row has native effort facts");
}

void kimi_facts(std::string_view prefix, NativeFacts& facts)
{
    if (efforts_one_of(prefix, {"k3.1-pro", "k3-256k", "k3"}))
        return controllable(facts, LOW_HIGH_MAX, "high", off_unsupported());
    if (prefix == "kimi-for-coding")
        return controllable(facts, LOW_HIGH_MAX, "max", off_unsupported());
    // Gets its own branch because "kimi-for-coding" is compared whole and does not cover this
    // longer key.
    if (prefix == "kimi-for-coding-highspeed")
        return unsupported(facts, off_unsupported());
    no_facts("every Kimi Code row has native effort facts");
}

void abliteration_facts(std::string_view prefix, NativeFacts& facts)
{
    if (prefix == "abliterated-model-large-flash")
        return controllable(facts, {"none", "low", "high", "max"}, "high", off_word_none());
    if (prefix == "abliterated-model-large-v2")
        return controllable(facts, LOW_HIGH_MAX, "max", off_unsupported());
    if (prefix == "abliterated-model-large")
        return controllable(facts, {"none", "high", "max"}, "high", off_word_none());
    // Any other prefix of this provider gets the full ladder without a default, so an unlisted row
    // does not end the program here.
    return controllable(facts, {"none", "low", "medium", "high", "xhigh", "max"}, "", off_word_none());
}

constexpr std::string_view NO_LADDER_FACTS = "every built-in ladder has native facts";

} // namespace

// Writes only the effort control and the off value; the other facts keep what the caller put
// there.
void adapter_effort_facts(const EffortLadderRow& row, NativeFacts& facts)
{
    const std::string_view p = row.provider;
    const std::string_view prefix = row.prefix;
    if (p == "devin")
        return unsupported(facts, off_unknown());
    if (p == "antigravity") {
        if (prefix == "gemini-4-neon" || prefix == "gemini-4-hydrogen")
            return controllable(facts, LOW_TO_XHIGH, "", off_unsupported());
        if (prefix == "gemini-4-hydrogen-sonar")
            return controllable(facts, {"low"}, "", off_unsupported());
        if (prefix == "gemini-4-hydrogen-tiered")
            return controllable(facts, {"high", "xhigh"}, "", off_unsupported());
        if (prefix == "gpt-oss-")
            return controllable(facts, {"medium"}, "", off_unsupported());
        // Covers the provider's remaining prefixes, so a new row silently gets low, medium and
        // high unless it has a branch above.
        return controllable(facts, EFFORTS_LOW_MEDIUM_HIGH, "", off_unsupported());
    }
    if (p == "google" || p == "agent-platform") {
        if (prefix == "gemini-4-hydrogen")
            return controllable(facts, LOW_TO_XHIGH, "high", off_unsupported());
        return controllable(facts, EFFORTS_LOW_MEDIUM_HIGH, "", off_unsupported());
    }
    // The provider decides, not the model: these two share one ladder for all their prefixes and
    // never reach the openai or anthropic helpers.
    if (p == "codex" || p == "claude-code")
        return controllable(facts, LOW_TO_MAX, "", off_unsupported());
    if (p == "openai")
        return openai_facts(prefix, facts);
    if (p == "anthropic")
        return anthropic_facts(prefix, facts);
    if (p == "muse" || p == "meta")
        return controllable(facts, {"minimal", "low", "medium", "high", "xhigh", "max"}, "", off_unsupported());
    if (p == "kimi")
        return kimi_facts(prefix, facts);
    if (p == "moonshot") {
        if (prefix == "kimi-k2.")
            return unsupported(facts, off_unknown());
        return controllable(facts, LOW_HIGH_MAX, "max", off_unsupported());
    }
    if (p == "ultramarine")
        return controllable(facts, LOW_HIGH_MAX, "max", off_unsupported());
    if (p == "subq" || p == "lithosai")
        return controllable(facts, LOW_HIGH_MAX, "high", off_unsupported());
    if (p == "deepseek")
        return controllable(facts, LOW_HIGH_MAX, "", off_disabled_mode());
    // All rows share the words and differ in the default: "kimi-k3.1-pro-uncensored" gets "max",
    // any other prefix "high".
    if (p == "silkcompute")
        return controllable(facts, {"none", "low", "high", "max"},
                            prefix == "kimi-k3.1-pro-uncensored" ? "max" : "high", off_word_none());
    if (p == "abliteration")
        return abliteration_facts(prefix, facts);
    if (p == "alibaba") {
        // The ladder has no "none", and the off value is left at its default state instead of
        // being declared unsupported.
        if (prefix == "qwen4-max-preview")
            return controllable(facts, {"low", "medium", "xhigh"}, "xhigh", off_unknown());
        if (prefix == "qwen4-max")
            return controllable(facts, {"none", "low", "high", "xhigh"}, "high", off_word_none());
        no_facts(NO_LADDER_FACTS);
    }
    // Sets the off value alone and leaves the effort control as the caller passed it.
    if (p == "openrouter") {
        facts.off_value = off_unsupported();
        return;
    }
    if (p == "qwen")
        return controllable(facts, {"none", "low", "medium", "xhigh"}, "xhigh", off_word_none());
    no_facts(NO_LADDER_FACTS);
}

// Tests the provider first, then the whole prefix: for openai, "gpt-5.5" gives true and
// "gpt-5.5-pro" false. The same prefix under another provider gives false.
bool adapter_row_has_verbosity(const EffortLadderRow& row)
{
    if (row.provider != "codex" && row.provider != "openai")
        return false;
    return efforts_one_of(row.prefix, {"gpt-5", "gpt-6-", "gpt-5.5", "gpt-5.4", "gpt-5.2", "gpt-5.1", "gpt-6.2-", "gpt-6.1-",
                               "gpt-5.6-", "gpt-6-astra"});
}

} // namespace quarnel::accounts
