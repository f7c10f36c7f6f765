// platform/thread_name.h: names the calling thread for debuggers and process lists; any thread.
#pragma once

#include <string_view>

namespace quarnel::platform {

// Names longer than the system's 15 bytes are cut, keeping their start.
void set_current_thread_name(std::string_view name);

} // namespace quarnel::platform
