// state/settings/effort_for_model.h: the effort the [efforts] section gives a model; pure, any thread.
#pragma once

#include "state/settings/settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// The model is the reference's part before its last '@'. Its first level entry gives that
// level's word; else its first word entry that is not one of the six effort words gives that
// word; else none.
std::optional<std::string> settings_effort_for_model(const Settings& settings, std::string_view reference);

} // namespace quarnel::state
