// tui/background_starters.cpp: the start-up threads of the terminal UI.
#include "tui/background_starters.h"

#include "tools/index/service.h"

namespace quarnel::tui {

void tui_background_threads_start(const std::shared_ptr<tools::CodeIndexService>& code_index)
{
    // The index is built once per interactive start; the service refuses when another process
    // owns it or the settings switch it off, and a build already under way is left alone.
    if (code_index)
        tools::code_index_thread_spawn(code_index, false, 0);
}

} // namespace quarnel::tui
