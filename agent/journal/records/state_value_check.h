// agent/journal/records/state_value_check.h: the line reader's check of a whole-state key's value
// with that state's own reader, so a value that its reader refuses fails the whole line (with the
// reader's text and the offset in the line); pure, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"

#include <optional>
#include <string_view>

namespace quarnel::agent {

// With the reader on the value of `key`: the value read (and dropped) by its state's reader,
// or that reader's error; none, with nothing consumed, when the key has no reader here.
std::optional<JournalLineResult<void>> state_value_check(std::string_view key, json::JsonReader& reader);

} // namespace quarnel::agent
