// state/lang/key.h: the 64-bit key of an English text in the translation tables; pure, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::state {

// FNV-1a 64 of the bytes, the byte length shifted left by 32 mixed in, then the
// MurmurHash3 64-bit finaliser. The text must be at most 65,535 bytes long.
uint64_t lang_key(std::string_view english);

} // namespace quarnel::state
