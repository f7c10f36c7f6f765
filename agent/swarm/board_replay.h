// agent/swarm/board_replay.h: a swarm rebuilt from its `board.jsonl`: one board line read into
// its record (damaged lines skipped), a run directory's board replayed into a swarm state (the
// members settled from their turn journals), and the hub's swarm reloaded from the newest run
// of its session. The replay takes no lock; the reload takes the hub lock only to read and to
// store, and loses to any start, stop or reload that came in between.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/swarm/swarm_hub.h"

namespace quarnel::agent {

// One board line as its kind and its (key, text) pairs, in order; none for a line to skip.
struct BoardRecord {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> fields;
    // The first pair of the key; empty when it has none.
    const std::string& text(std::string_view key) const;
    bool flag(std::string_view key) const;
    uint64_t u64(std::string_view key) const;
    int64_t exit() const;
    std::vector<uint64_t> seqs() const;
};
std::optional<BoardRecord> board_line_parse(std::string_view line);

// The swarm of a run directory's board; none when it holds no usable board.
std::optional<SwarmState> board_replay(const std::filesystem::path& run_dir);

// The order of run directories: the name up to its second "-", then the number after it (none
// counts as 1, one that does not read as 0).
std::pair<std::string, uint64_t> run_dir_key(std::string_view name);

// Replaces the hub's swarm with the newest run's; true when one was found and stored.
bool swarm_board_reload(SwarmHub& hub);

} // namespace quarnel::agent
