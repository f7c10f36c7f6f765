// cli/help_rows.h: the rows of the help text in both languages; constant tables, any thread.
#pragma once

#include "cli/help.h"

#include <span>
#include <string_view>

namespace quarnel::cli {

extern const std::string_view HELP_TITLE_EN;
extern const std::string_view HELP_TITLE_RU;
extern const std::span<const HelpRow> HELP_USAGE_ROWS;
extern const std::span<const HelpRow> HELP_OPTION_ROWS;
extern const std::span<const HelpParagraph> HELP_PARAGRAPH_ROWS;

} // namespace quarnel::cli
