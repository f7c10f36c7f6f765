// app/memory_window_state.h: the memory window's record: the live facts as last read, the
// selection, whether one fact is shown whole, a deletion waiting for its confirmation, and the
// session's memory the window and `/memory` read and write through. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarnel::tools {
class MemoryService;
}

namespace quarnel::app {

struct MemoryWindowRow {
    std::string key;
    std::string text;
    std::string source;
    uint32_t revision = 0;
    bool global = false;
};

struct MemoryWindow {
    bool open = false;
    std::vector<MemoryWindowRow> rows;
    size_t selected = 0;
    size_t top = 0;
    size_t page = 1; // rows the last drawing showed
    bool viewing = false;       // the selected fact is shown whole
    bool delete_asked = false;  // the selected fact's deletion waits for y
    std::string message;        // the last write's answer, shown until the next key
    // The session's memory, made on first use; none until then (and while the memory is off).
    std::shared_ptr<tools::MemoryService> service;
    // Stops the session's running auto-dream pass: true when one was running; none in a run
    // that starts no passes.
    std::function<bool()> dream_stop;
};

} // namespace quarnel::app
