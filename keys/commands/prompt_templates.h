// keys/commands/prompt_templates.h: `/NAME ARGS` for a prompt template the person keeps: its
// file read at each use, `$ARGUMENTS` and `$1`…`$9` filled in, and the text sent as the person's
// message. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "keys/key_outcomes.h"
#include "app/slash_state.h"

namespace quarnel::keys {

// The template's text with the argument filled in: `$ARGUMENTS` the whole argument, `$1` to `$9`
// its words (nothing past the last); any other `$` stays. An argument no placeholder used is
// appended after two line feeds.
std::string prompt_template_expand(std::string_view text, std::string_view argument);

// None when no template has the word's name (the dispatcher goes on); else the message's
// outcome, or a notice after a file that cannot be read.
std::optional<KeyOutcome> slash_prompt_template(app::AppState& state, std::string_view word,
                                                std::string_view argument);

// The template of that name, if any (the first one wins).
const app::PromptTemplate* prompt_template_find(const app::AppState& state, std::string_view name);

} // namespace quarnel::keys
