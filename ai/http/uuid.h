// ai/http/uuid.h: random version-4 UUIDs for request and record identifiers; any thread.
#pragma once

#include <string>

#include "platform/error.h"

namespace quarnel::ai::http {

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx" in lower-case hex from 16 random bytes. When no
// random bytes can be had this fails: an identifier is never made from zeros or a clock.
Result<std::string> uuid_v4_string();

} // namespace quarnel::ai::http
