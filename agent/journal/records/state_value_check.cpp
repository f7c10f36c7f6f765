/*
 * Picks, by key name, the reader of one whole-state value and runs it only to learn whether the
 * value is valid. The value that was read is thrown away, and just success or the error text goes
 * back to the caller. An unlisted key returns none and leaves the reader untouched, so the caller
 * can still handle the value.
 */
#include "agent/journal/records/state_value_check.h"

#include "agent/journal/records/agy_cli_record.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/records/goal_record.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/records/pair_record.h"
#include "agent/journal/records/record_json.h"
#include "agent/journal/records/rules_record.h"
#include "agent/journal/records/schedule_record.h"
#include "agent/journal/records/sealed_record.h"
#include "agent/journal/records/stash_record.h"
#include "agent/journal/records/ultra_record.h"
#include "agent/journal/signature.h"
#include "agent/journal/signature_check.h"
#include "agent/journal/todo_items.h"

namespace quarnel::agent {

namespace {

// Drops the value but moves the error text on, which gives readers of different types one common
// result. A new state key needs its own branch below, or its value will not be checked here.
template <class T>
JournalLineResult<void> state_check_result(JournalLineResult<T> read)
{
    if (!read)
        return std::unexpected(std::move(read.error()));
    return {};
}

} // namespace

std::optional<JournalLineResult<void>> state_value_check(std::string_view key, json::JsonReader& reader)
{
    if (key == "items")
        return state_check_result(todo_items_read_json(reader));
    if (key == "schedules")
        return state_check_result(schedules_read_json(reader));
    if (key == "commit")
        return state_check_result(commit_read_json(reader));
    // Returned directly, since this function is already a check and has no value to drop.
    if (key == "signed")
        return turn_signature_check_json(reader);
    if (key == "rules")
        return state_check_result(rules_files_read_json(reader));
    if (key == "stash")
        return state_check_result(stash_read_json(reader));
    if (key == "edges")
        return state_check_result(sealed_edges_read_json(reader));
    if (key == "offer")
        return state_check_result(offer_read_json(reader));
    if (key == "pick")
        return state_check_result(pick_read_json(reader));
    if (key == "would")
        return state_check_result(would_read_json(reader));
    if (key == "pair")
        return state_check_result(pair_state_read(reader));
    // The goal and ultra readers return the JSON layer's own error type, so record_value_result
    // first turns it into a journal line result.
    if (key == "goal")
        return state_check_result(record_value_result(goal_state_read_json(reader)));
    if (key == "ultra")
        return state_check_result(record_value_result(ultra_state_read_json(reader)));
    if (key == "lean")
        return state_check_result(lean_check_read(reader));
    if (key == "agy_cli")
        return state_check_result(agy_cli_state_read_json(reader));
    return std::nullopt;
}

} // namespace quarnel::agent
