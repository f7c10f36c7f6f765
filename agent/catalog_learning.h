// agent/catalog_learning.h: the facts an exchange learns about a model that belong in the person's
// model catalog (models.toml): flag bits with their time, and the two number columns lowered or
// raised. Each writer takes the catalog's lock, changes one row only when the fact is new, and
// saves; the exchange runs them on detached threads and drops their results.
#pragma once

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
// Raises the model's first number (the largest prompt accepted) to `number` when it is larger.
Result<bool> catalog_learn_raise_number(const std::filesystem::path& config_dir, std::string_view account,
                                        std::string_view model, uint64_t number);

} // namespace quarnel::agent
