// tools/run_id.h: the process's run identifier and names scoped by the run the program was
// started in; any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::tools {

// This process's run identifier: its pid in decimal, "-", 0; made once, then kept.
const std::string& run_id_init();

// "QUARNEL_RUN:NAME" when the program was started with QUARNEL_RUN set, else the name.
std::string run_scoped_name(std::string_view name);

} // namespace quarnel::tools
