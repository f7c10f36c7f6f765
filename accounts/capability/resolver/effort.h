// accounts/capability/resolver/effort.h: which reasoning controls a request carries (Off, thinking
// mode, native effort) with its token counts, the widening for extended efforts and lifted
// output, and the check against refused efforts; pure, any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "accounts/capability/resolver/controls.h"
#include "platform/error.h"

namespace quarnel::accounts {

// Chooses Off, the thinking mode and the native effort, then runs the token rules.
Result<EffectiveControls> capability_effort_resolve(const ResolveContext& context, const NativeFacts& facts,
                                                    const RequestedControls& requested,
                                                    const DefaultWord& native_default, ResolutionNotes& notes);

struct WidenedFacts {
    NativeFacts facts;
    bool effort_widened = false;
    bool output_lifted = false;
};

// None when neither an extended effort ("max", "xhigh") nor an output lift applies.
std::optional<WidenedFacts> capability_facts_widen(bool allow_extended_effort, bool lift_output_cap,
                                                   const NativeFacts& facts, const EffectiveControls& effective);

// Refuses an effort, sent or left to the provider's default, that the provider refused before.
Result<void> capability_refusal_check(const EffectiveControls& effective, const DefaultWord& native_default,
                                      const std::vector<std::string>& refused, const ThinkingRequest& thinking);

} // namespace quarnel::accounts
