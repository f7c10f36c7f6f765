// ai/capability/rules.h: the shape rules every identifier and every set of native facts obeys
// before it enters the capability store or a resolution; pure functions, any thread.
#pragma once

#include <string_view>

#include "ai/capability/record.h"
#include "platform/error.h"

namespace quarnel::ai::capability {

// 1 to 256 bytes of ASCII letters, digits and - _ . : / @ + [ ].
bool is_safe_id(std::string_view text);

// Each check returns nothing, or the invalid-data error of the first rule that fails, whose
// message the callers pass on unchanged.

// Provider and model are safe identifiers; both attribute lists are safe, strictly ascending
// by bytes. Identities and kind bytes are not looked at.
Result<void> capability_identifier_validate(const CapabilityScope& scope);

// No zero limits, no inverted ranges, declared effort names and thinking modes present, safe
// and unique, defaults that name a declared option.
Result<void> capability_native_validate(const NativeFacts& facts);

// A document's default effort against the efforts the facts declare.
Result<void> native_default_check(const DefaultWord& native_default, const NativeFacts& facts);

} // namespace quarnel::ai::capability
