// text/glob.h: the program's one glob matcher of slash-separated relative paths (permission
// rules, ignore rules, file filters); pure, allocates nothing, any thread.
#pragma once

#include <string_view>

namespace quarnel::text {

// Whether the whole `path` matches the whole `pattern`. Both are split into segments at '/'
// (a backslash never separates; a trailing '/' makes no empty last segment). A segment `**`
// matches zero or more whole segments; elsewhere `*` matches a run of characters within one
// segment, `?` one character, `[...]` a class (`!` or `^` negates, ranges by code point, an
// unclosed class is a literal '['), and `\` takes the next byte literally. Case-sensitive, no
// special treatment of dot names. Callers decide what the path is (a file name or a whole
// relative path).
bool glob_match(std::string_view pattern, std::string_view path);

} // namespace quarnel::text
