// agent/catalog_learning.h: the facts an exchange learns about a model that belong in the person's
// model catalog (models.toml): flag bits with their time, and the two number columns lowered or
// raised. Each writer takes the catalog's lock, changes one row only when the fact is new, and
// saves; the exchange runs them on detached threads and drops their results.
#pragma once

#include "agent/exchange/exchange_corrections.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace quarnel::agent {

// Sets `bits` on the model's flag column and its time to `unix_seconds` unless they are all set
// already. Answers whether models.toml was written.
Result<bool> catalog_learn_flags(const std::filesystem::path& config_dir, std::string_view account,
                                 std::string_view model, uint64_t bits, uint64_t unix_seconds);
// Lowers the model's second number (the output room) to `number` when it is not 0 and smaller
// (an unknown number, 0, counts as larger than any).
Result<bool> catalog_learn_lower_number(const std::filesystem::path& config_dir, std::string_view account,
                                        std::string_view model, uint64_t number);

// The flag bit of a refused fast speed; a refused effort level sets the bit of its level (0-5).
inline constexpr uint64_t CATALOG_BIT_FAST_REFUSED = uint64_t{1} << 62;

// The exchange's recorder of learned catalog facts (installed by the program): a learned or
// stated output cap lowers the model's output room, a refused effort level or fast speed sets its
// flag bit with the time; the other facts have no column and write nothing. Runs on the thread
// the exchange started for it; the result is dropped.
void catalog_fact_learn(const CatalogFactRecord& record);

} // namespace quarnel::agent
