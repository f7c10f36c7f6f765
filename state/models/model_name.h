// state/models/model_name.h: the two checks of a text standing as a model name; pure, any
// thread.
#pragma once

#include "platform/error.h"

#include <string>
#include <string_view>

namespace quarnel::state {

// Fails with "a model name never has spaces or control characters in it: "NAME"" (the name
// in the quoted debug form of text/terminal_safe.h) when the name holds Unicode white
// space or a control character. The empty name passes.
Result<void> model_name_validate(std::string_view name);

// The stricter rule of model rows kept from the first capability file: 1 to 4096 bytes, no
// "://", none of " # , = [ \ ] and no white space or control character.
bool legacy_model_name_valid(std::string_view name);

} // namespace quarnel::state
