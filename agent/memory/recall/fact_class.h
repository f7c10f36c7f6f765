// agent/memory/recall/fact_class.h: the class of a fact (rule, pitfall, snapshot: set by hand or
// read off its key), dated keys, whether two texts of a fact still say the same, and the small
// text tests that decide how a related fact's summary is shortened. Pure, any thread.
#pragma once

#include "agent/memory/fact.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::agent {

enum class MemoryFactClass : uint8_t { Rule = 0, Pitfall = 1, Snapshot = 2 };

// The class set on the fact, else the class its key implies.
MemoryFactClass memory_fact_key_class(const MemoryFact& fact);
MemoryFactClass memory_key_class(std::string_view key);

bool memory_key_is_dated(std::string_view key);

// The words of the text joined by single spaces, lowered.
std::string text_collapse_whitespace(std::string_view text);

bool memory_texts_similar(std::string_view a, std::string_view b);

bool text_has_date(std::string_view text);
bool text_has_version_triple(std::string_view text);
bool summary_aside_is_volatile(std::string_view text);
bool summary_prefix_is_disposable(std::string_view text);
bool anchor_has_file_extension(std::string_view extension);

} // namespace quarnel::agent
