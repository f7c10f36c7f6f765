// accounts/capability/resolver/tokens.h: the token counts a request carries (output cap, thinking
// budget, answer cap, continuations) and the final check of a finished request; pure, any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "accounts/capability/resolver/controls.h"
#include "platform/error.h"

namespace quarnel::accounts {

// Room a token count must fit in, when one applies.
using TokenCapacity = std::optional<uint64_t>;

// One token control: the requested count (absent: Default), the configured default, the
// connection's control and the capacity decide the count to send (absent: none is sent).
Result<std::optional<uint64_t>> capability_token_policy(std::optional<uint64_t> requested,
                                                        std::optional<uint64_t> configured,
                                                        const ControlRange& control, TokenCapacity capacity,
                                                        FactKind kind, ResolutionNotes& notes);

// The long-decode controls against the continuation fact; absent: none are sent.
Result<std::optional<ContinuationControls>> capability_continuation_policy(const ContinuationControls& requested,
                                                                           const NativeFacts& facts,
                                                                           ResolutionNotes& notes);

struct TokenControls {
    std::optional<uint64_t> thinking_budget;
    std::optional<uint64_t> output_cap;
    std::optional<uint64_t> answer_cap;
    std::optional<ContinuationControls> continuation;
};

// The token rules in their order: shared context, input limit, output cap, thinking budget
// (skipped when thinking is off), answer cap, continuation.
enum class ThinkingOff : bool { No, Yes };
Result<TokenControls> capability_token_rules(const ResolveContext& context, const NativeFacts& facts,
                                             const RequestedControls& requested, ThinkingOff off,
                                             ResolutionNotes& notes);

// The last test of a finished request against the facts (widened ones when widening applied)
// and the snapshot's observations. The snapshot must not be null.
Result<FinalControls> capability_tokens_check(const SharedCapabilityRecord& snapshot,
                                              const RequestedControls& requested,
                                              const EffectiveControls& effective, const NativeFacts& facts,
                                              bool effort_widened, bool output_lifted);

} // namespace quarnel::accounts
