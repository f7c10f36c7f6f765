// cli/commands/cleanup_command.h: `quarnel cleanup [--days N] [--yes] [--dry-run]`: the plan of
// what sessions left behind in the current repository, printed or removed; the command's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::cli {

// "--days expects a whole number, and what came was \"VALUE\"".
std::string cleanup_days_error(std::string_view value);

// 0 done (nothing to do or only the plan printed), 1 some entry kept or failed, 2 a usage
// error, 3 no readable current directory or no git repository. Everything goes to `out`.
uint8_t cleanup_command(const std::vector<std::string>& words, std::FILE* out);

} // namespace quarnel::cli
