// ai/capability/rules.cpp: identifier and native fact rules.
#include "ai/capability/rules.h"

#include <vector>

namespace quarnel::ai::capability {
namespace {

constexpr size_t SAFE_ID_MAX = 256;

bool is_safe_byte(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '_': case '.': case ':': case '/': case '@': case '+': case '[': case ']':
        return true;
    default:
        return false;
    }
}

std::unexpected<Error> fail(std::string_view message)
{
    return std::unexpected(Error::invalid(std::string(message)));
}

// std::string's ordering compares bytes as unsigned and puts a prefix first.
bool attributes_canonical(const std::vector<std::string>& list)
{
    // Strict ascent between neighbours proves order and uniqueness in one pass: {"a", "b"} passes,
    // {"a", "a"} and {"b", "a"} fail, and an empty list passes.
    for (size_t i = 0; i < list.size(); ++i) {
        if (!is_safe_id(list[i]))
            return false;
        if (i > 0 && !(list[i - 1] < list[i]))
            return false;
    }
    return true;
}

// The state is tested first because an Unknown or Unsupported limit also carries the default value
// 0, which is no error.
bool limit_is_zero(const TokenLimit& limit)
{
    return limit.state == TokenLimit::State::Known && limit.value == 0;
}

// A control's payload has meaning only in these two states, so the checks below ask this before
// they read one.
bool declared(ControlState state)
{
    return state == ControlState::Fixed || state == ControlState::Controllable;
}

// Equal ends are allowed, so 1024 to 1024 is a valid range of one value, while 2048 to 1024 is
// inverted.
bool range_inverted(const ControlRange& range)
{
    return declared(range.state) && range.payload.minimum > range.payload.maximum;
}

bool names_contain(const std::vector<std::string>& names, std::string_view word)
{
    for (const auto& name : names)
        if (name == word)
            return true;
    return false;
}

} // namespace

bool is_safe_id(std::string_view text)
{
    // The length counts bytes: 256 pass, 257 do not. An empty text has to be refused here, as the
    // loop would accept it.
    if (text.empty() || text.size() > SAFE_ID_MAX)
        return false;
    for (char c : text)
        if (!is_safe_byte(static_cast<unsigned char>(c)))
            return false;
    return true;
}

Result<void> capability_identifier_validate(const CapabilityScope& scope)
{
    if (!is_safe_id(scope.provider) || !is_safe_id(scope.model))
        return fail("invalid provider or model identifier");
    if (!attributes_canonical(scope.attributes) || !attributes_canonical(scope.extra_attributes))
        return fail("scope attributes must be safe, sorted and unique");
    return {};
}

// The rules run in a fixed order and the first broken one supplies the message, so moving a check
// changes which error is reported for facts that break several.
Result<void> capability_native_validate(const NativeFacts& facts)
{
    for (const TokenLimit* limit : {&facts.input_limit, &facts.context_window, &facts.output_limit,
                                    &facts.answer_limit})
        if (limit_is_zero(*limit))
            return fail("zero token limit");
    if (range_inverted(facts.output_control) || range_inverted(facts.budget_control))
        return fail("inverted budget range");

    if (declared(facts.efforts.state)) {
        const EffortOptions& efforts = facts.efforts.payload;
        if (efforts.names.empty())
            return fail("empty or invalid native effort names");
        for (const auto& name : efforts.names)
            if (!is_safe_id(name))
                return fail("empty or invalid native effort names");
        // Each name is compared with those before it, since effort names may come in any order,
        // unlike the scope attributes.
        for (size_t i = 1; i < efforts.names.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (efforts.names[i] == efforts.names[j])
                    return fail("duplicate native effort name");
        // An Unknown or Unsupported default passes. A Known one needs no identifier check of its
        // own, as it must equal a name already checked.
        if (efforts.default_effort.state == DefaultWord::State::Known &&
            !names_contain(efforts.names, efforts.default_effort.value))
            return fail("default effort is not declared");
    }

    if (declared(facts.thinking_modes.state)) {
        const auto& modes = facts.thinking_modes.payload;
        if (modes.empty())
            return fail("empty thinking modes");
        for (size_t i = 0; i < modes.size(); ++i) {
            if (modes[i].kind == ThinkingMode::Kind::Native && !is_safe_id(modes[i].word))
                return fail("invalid or duplicate thinking mode");
            for (size_t j = 0; j < i; ++j) {
                // Two Native modes clash only when their words match, while Disabled, Enabled and
                // Adaptive may each appear once, whatever their word holds.
                bool same = modes[j].kind == modes[i].kind &&
                            (modes[i].kind != ThinkingMode::Kind::Native || modes[j].word == modes[i].word);
                if (same)
                    return fail("invalid or duplicate thinking mode");
            }
        }
    }

    if (facts.off_value.state == OffValue::State::Word && !is_safe_id(facts.off_value.word))
        return fail("invalid native off value");

    if (declared(facts.verbosity.state) && facts.verbosity.payload.state == DefaultWord::State::Known &&
        !is_safe_id(facts.verbosity.payload.value))
        return fail("invalid native verbosity default");
    return {};
}

Result<void> native_default_check(const DefaultWord& native_default, const NativeFacts& facts)
{
    using State = DefaultWord::State;
    if (native_default.state == State::Known && !is_safe_id(native_default.value))
        return fail("invalid native default");
    // Without declared efforts there is nothing to compare with, and an Unknown default claims
    // nothing.
    if (!declared(facts.efforts.state) || native_default.state == State::Unknown)
        return {};
    const DefaultWord& declared_default = facts.efforts.payload.default_effort;
    // Where the facts state a default of their own, both must agree in state and, if Known, in
    // value: "low" against "high" conflicts, and so does Known against Unsupported.
    if (declared_default.state != State::Unknown) {
        if (declared_default.state != native_default.state)
            return fail("conflicting native defaults");
        if (native_default.state == State::Unsupported)
            return {};
        if (declared_default.value != native_default.value)
            return fail("conflicting native defaults");
    } else if (native_default.state == State::Unsupported) {
        return {};
    }
    // Reached only with a Known native default. With names {"low", "high"} and no declared
    // default, "high" passes and "max" is refused.
    if (!names_contain(facts.efforts.payload.names, native_default.value))
        return fail("native default is not an option");
    return {};
}

} // namespace quarnel::ai::capability
