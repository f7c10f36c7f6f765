// cli/help.h: the --help text in English and Russian; pure functions, any thread.
#pragma once

#include "state/lang/lang.h"

#include <string>
#include <string_view>

namespace quarnel::cli {

// One entry of the "Usage:" or "Options:" section; the Russian description stands
// beside the English one because the help is one fixed text per language.
struct HelpRow {
    std::string_view form;
    std::string_view en;
    std::string_view ru;
};

// One plain paragraph after the options.
struct HelpParagraph {
    std::string_view en;
    std::string_view ru;
};

// The whole help text in the given language, laid out for an 80-column terminal:
// usage descriptions from column 32, option descriptions from column 23.
const std::string& help_text(state::UiLanguage language);

// The help of `login`, `logout` and `auth`: their rows of the whole help.
const std::string& account_help_text(state::UiLanguage language);

// The column where the descriptions of each section begin (0-based).
inline constexpr size_t HELP_USAGE_COLUMN = 32;
inline constexpr size_t HELP_OPTIONS_COLUMN = 23;
inline constexpr size_t HELP_WIDTH = 80;

} // namespace quarnel::cli
