// agent/planning/suggestion_stars.h: the star markers a model puts before a suggestion or an idea
// ("** idea", "★★ – idea"); pure function, any thread.
#pragma once

#include <string_view>

namespace quarnel::agent {

// The text after its leading star markers, with its leading white space removed: a run of
// asterisks followed by a space or tab, or a run of ★ or ⭐ optionally followed by a dash, colon,
// middle dot, en dash or em dash. The whole text when it starts with no marker.
std::string_view parse_suggestion_stars(std::string_view text);

// How many stars the text's leading markers give (each asterisk, ★ or ⭐ counts one); 0 without markers.
unsigned suggestion_star_count(std::string_view text);

} // namespace quarnel::agent
