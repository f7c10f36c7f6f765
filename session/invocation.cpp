/*
 * Sorts the word of --effort into a choice and finds the argument list that belongs to a
 * subcommand kind. effort_choice_parse looks for the literal "default" first and leaves the rest
 * to effort_word_valid, so a refused word ends as NotGiven, not as an error. The list lookup gives
 * pointers into the Invocation itself, good only while that object lives.
 */
#include "session/invocation.h"

namespace quarnel::session {

namespace {

constexpr size_t EFFORT_WORD_MAX_BYTES = 256;

// Plain range tests keep the locale out of it, and the bytes of a multi-byte UTF-8 character are
// refused.
bool effort_byte_ok(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == '+' || c == '[' || c == ']';
}

} // namespace

bool effort_word_valid(std::string_view word)
{
    if (word.empty() || word.size() > EFFORT_WORD_MAX_BYTES)
        return false;
    for (char c : word)
        if (!effort_byte_ok(c))
            return false;
    return true;
}

EffortChoice effort_choice_parse(std::string_view text)
{
    // Must come before the general check, which would also accept "default" and make it Named. The
    // match is case-sensitive: "Default" becomes Named.
    if (text == "default")
        return EffortChoice{EffortChoice::Kind::Default, {}};
    if (effort_word_valid(text))
        return EffortChoice::named(std::string(text));
    return {};
}

std::vector<std::string>* Invocation::subcommand_args(InvocationKind which)
{
    switch (which) {
    case InvocationKind::Plugin: return &plugin_args;
    case InvocationKind::Memory: return &memory_args;
    case InvocationKind::Doctor: return &doctor_args;
    case InvocationKind::Tokens: return &tokens_args;
    case InvocationKind::SelfInstall: return &self_install_args;
    case InvocationKind::Cleanup: return &cleanup_args;
    case InvocationKind::Linear: return &linear_args;
    case InvocationKind::Composites: return &composites_args;
    case InvocationKind::Rsi: return &rsi_args;
    case InvocationKind::Peers: return &peers_args;
    case InvocationKind::Lean: return &lean_args;
    case InvocationKind::Image: return &image_args;
    case InvocationKind::Update: return &update_args;
    case InvocationKind::Usage: return &usage_args;
    case InvocationKind::Version:
    case InvocationKind::Help:
    case InvocationKind::Print:
    case InvocationKind::Interactive:
    case InvocationKind::Export:
    case InvocationKind::Rpc:
    case InvocationKind::Account:
        return nullptr;
    }
    return nullptr;
}

const std::vector<std::string>* Invocation::subcommand_args(InvocationKind which) const
{
    // The cast is sound because the other overload only takes an address and writes nothing.
    return const_cast<Invocation*>(this)->subcommand_args(which);
}

} // namespace quarnel::session
