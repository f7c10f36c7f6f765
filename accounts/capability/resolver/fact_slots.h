// accounts/capability/resolver/fact_slots.h: the twelve facts of a NativeFacts reached by their
// fact number; pure, any thread.
#pragma once

#include "accounts/capability/resolver/controls.h"

namespace quarnel::accounts {

inline constexpr int FACT_COUNT = 12;

// True when the fact is in any state but Unknown.
bool fact_held(const NativeFacts& facts, FactKind kind);
// Copies one fact from `from` into `to`.
void fact_take(NativeFacts& to, const NativeFacts& from, FactKind kind);
// Puts one fact back to Unknown.
void fact_clear(NativeFacts& facts, FactKind kind);

} // namespace quarnel::accounts
