// app/pair_record.h: the pair-programming record of the UI: whether a pair is set and active,
// the snapshot it came from, the partners' log and history entries as the worker last sent them,
// the view's selection and scroll, the status label and a revision the pair view redraws on.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::app {

struct PairRecord {
    bool active = false;
    // The journal form of the pair in force (none: no pair is set).
    std::optional<std::string> snapshot;
    // The partners' log: its kind and its lists of message lines.
    uint8_t log_kind = 0;
    std::vector<std::vector<std::string>> log;
    std::vector<std::pair<std::string, std::string>> entries;
    size_t selected = 0;
    uint64_t scroll = 0;
    std::string label;
    uint64_t revision = 0;
};

} // namespace quarnel::app
