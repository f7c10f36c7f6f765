// state/settings/list_readers.h: the readers of the list values of `search` and `image`; pure,
// any thread.
#pragma once

#include "state/settings/settings.h"

#include <optional>
#include <string_view>

namespace quarnel::state {

// auto or "auto", off or "off", [] (Off), or ["item", ...] with an optional trailing comma;
// each item's written form as its check gives it. A value holding line feeds (a gathered
// multi-line array) has each line's comment cut first. None when the value is not taken.
std::optional<SearchChain> settings_read_search_value(std::string_view value);

// auto, off, one bare item, [] (Off) or ["item", ...] without a trailing comma; quotes around
// a single word are dropped. None when the value is not taken.
std::optional<ImageProviders> settings_read_image_value(std::string_view value);

} // namespace quarnel::state
