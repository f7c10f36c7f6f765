// turn/call_inspection.h: small readings of a call the batch makes while it finishes one: the
// words of a shell command (leading environment assignments passed over) and whether an in-place
// flag follows, and one integer argument read straight from the argument text. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::turn {

// Where a walk over a command's words stands.
struct CommandWordCursor {
    std::string_view rest;
    bool at_end = false;
    bool command_seen = false;

    explicit CommandWordCursor(std::string_view command) : rest(command) {}
};

// The next word (split at space, tab, line feed, form feed and carriage return). Before the
// command word, `env` and words holding a `=` are passed over; the command word and every word
// after it come as they are. None at the end.
std::optional<std::string_view> command_words_next(CommandWordCursor& cursor);

// Whether one of the remaining words is an in-place flag: `-i`, a longer word beginning with
// "-i", or a word longer than "--in-place" beginning with it (`--in-place=.bak`).
bool command_has_in_place_flag(CommandWordCursor& cursor);

// The integer value of the first member `key` of the object in `text`; none when the text is no
// object, the member is missing, its value is no integer, or the reader fails first.
std::optional<int64_t> json_arg_i64(std::string_view text, std::string_view key);

} // namespace quarnel::turn
