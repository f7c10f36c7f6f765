// tools/index/symbols/line_rules.h: the line shapes of the keyword languages, C, Java, Ruby,
// Shell and Markdown; each takes the trimmed line. Pure.
#pragma once

#include "tools/index/symbols.h"

#include <optional>
#include <string_view>

namespace quarnel::tools::symscan {

std::optional<FoundSymbol> keyword_symbol(std::string_view t);
std::optional<FoundSymbol> c_symbol(std::string_view t, bool column0);
std::optional<FoundSymbol> java_symbol(std::string_view t, bool column0);
std::optional<FoundSymbol> ruby_symbol(std::string_view t);
std::optional<FoundSymbol> shell_symbol(std::string_view t);
std::optional<FoundSymbol> markdown_symbol(std::string_view t);
// The C and Java function test: the name before the first '(' of a declaration-looking line.
std::optional<std::string_view> function_test(std::string_view t, bool column0_permission, bool column0);

} // namespace quarnel::tools::symscan
