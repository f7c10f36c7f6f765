// core/capability/model_name.h: the check of a bare model name; pure, any thread.
#pragma once

#include "platform/error.h"

#include <string_view>

namespace quarnel::core {

// Fails with "a model name never has spaces or control characters in it: "NAME"" when the
// name holds white space (ASCII or Unicode) or a control character.
Result<void> model_name_validate(std::string_view name);

} // namespace quarnel::core
