// platform/stat_facts.h: the one conversion of a stat record into `HandleFacts`, shared by the
// platform's own handle calls; any thread.
#pragma once

#include "platform/dir_handle.h"

struct stat;

namespace quarnel::platform {

HandleFacts handle_facts_of(const struct stat& st);

} // namespace quarnel::platform
