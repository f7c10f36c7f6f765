// app/pair_record.h: the pair-programming record of the UI: whether a pair is set and active,
// the snapshot it came from, the partners' log and history entries as the worker last sent them,
// the view's selection and scroll, the status label and a revision the pair view redraws on; the
// live run, whose turn runs, and what waits to be journaled. UI thread only.
#pragma once

#include "agent/pair/pair_prompts.h"
#include "agent/pair/pair_state.h"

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
    // The pair run itself (none: no pair since the session started or was restored).
    std::optional<agent::PairRun> run;
    uint8_t live_side = 2; // whose turn runs: 0 A, 1 B, 2 none
    // The running partner turn's mid-turn questions and answers, as the worker reported them.
    std::vector<std::pair<std::string, std::string>> turn_asks;
    uint64_t turn_cost_base = 0;
    uint64_t changes = 0;
    // The journal form waiting for the session worker: none, "no pair" (an empty inner value) or
    // the snapshot's JSON.
    std::optional<std::optional<std::string>> journal_pending;
    // A `/pair` start without partner B, kept while the models window asks for it.
    std::optional<agent::PairCommandStart> pending_start;
    // The summary of the run the last turn completed, for the turn's digest to take.
    std::optional<std::string> last_summary;
};

} // namespace quarnel::app
