// cli/help_rows.h: the rows of the help text in both languages; constant tables, any thread.
#pragma once

#include "cli/help.h"

#include <string_view>
#include <vector>

namespace quarnel::cli {

extern const std::string_view HELP_TITLE_EN;
extern const std::string_view HELP_TITLE_RU;
// The rows of each part in order, copied out of the packed tables (the texts are the tables' own).
std::vector<HelpRow> help_usage_rows();
std::vector<HelpRow> help_option_rows();
std::vector<HelpParagraph> help_paragraphs();

} // namespace quarnel::cli
