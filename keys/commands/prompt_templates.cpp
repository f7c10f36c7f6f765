// keys/commands/prompt_templates.cpp: the prompt-template commands.
#include "keys/commands/prompt_templates.h"

#include "app/notices.h"
#include "keys/commands/turn_commands.h"
#include "keys/slash_dispatch.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/slash_state.h"

namespace quarnel::keys {

namespace {

// A template is the person's prompt, not a data file: a few MiB is beyond any use.
constexpr size_t TEMPLATE_MAX_BYTES = 4 * 1024 * 1024;

// The words are views into the given text, which has to outlive them.
std::vector<std::string_view> template_words(std::string_view text) { return text::split_unicode_words(text); }

} // namespace

// One pass from left to right; inserted text is not scanned again, so a `$1` inside the argument
// stays as typed. `Fix $1 in $2` with `bug parser` gives `Fix bug in parser`.
std::string prompt_template_expand(std::string_view text, std::string_view argument)
{
    constexpr std::string_view ALL = "$ARGUMENTS";
    const std::vector<std::string_view> words = template_words(argument);
    std::string out;
    bool used = false;
    for (size_t pos = 0; pos < text.size();) {
        if (text[pos] != '$') {
            out += text[pos++];
            continue;
        }
        if (text.substr(pos).starts_with(ALL)) {
            out += argument;
            pos += ALL.size();
            used = true;
        } else if (pos + 1 < text.size() && text[pos + 1] >= '1' && text[pos + 1] <= '9') {
            // One digit is read: `$12` is the first word followed by a `2`.
            const size_t index = size_t(text[pos + 1] - '1');
            if (index < words.size())
                out += words[index];
            pos += 2;
            // Set even when the word is missing, so `$3` with two words yields nothing and the
            // argument is not appended either.
            used = true;
        } else {
            out += text[pos++];
        }
    }
    if (!argument.empty() && !used)
        out += "\n\n" + std::string(argument);
    return out;
}

const app::PromptTemplate* prompt_template_find(const app::AppState& state, std::string_view name)
{
    for (const app::PromptTemplate& entry : state.slash->prompt_templates)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

std::optional<KeyOutcome> slash_prompt_template(app::AppState& state, std::string_view word, std::string_view argument)
{
    const app::PromptTemplate* found = prompt_template_find(state, word);
    if (!found)
        return std::nullopt;
    Result<std::string> text = state::read_text_file(found->path, TEMPLATE_MAX_BYTES);
    // Turned into the same error as a failed read, so both end in the one notice below.
    if (text && !text::utf8_is_valid(*text))
        text = std::unexpected(Error::invalid("the file is not UTF-8 text"));
    if (!text) {
        app::app_push_notice_translated(state, found->path + ": " + text.error().message());
        return outcome(OUTCOME_REDRAW);
    }
    const std::string echo = "\xE2\x80\xBA /" + found->name + (argument.empty() ? "" : " " + std::string(argument));
    // The echo shows the command as typed, while the model gets the expanded text.
    return turn_submit_with_echo(state, prompt_template_expand(*text, argument), echo);
}

} // namespace quarnel::keys
