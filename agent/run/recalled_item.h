// agent/run/recalled_item.h: one fact the opening notes recalled (its key, its scope's byte and
// its revision or score), as the run's recall lists and a history's kept counts hold it. A plain
// value, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel::agent {

// What the opening notes recalled and delivered.
struct RecalledItem {
    std::string text;
    uint8_t kind = 0;
    uint32_t value = 0;
    bool operator==(const RecalledItem&) const = default;
};

} // namespace quarnel::agent
