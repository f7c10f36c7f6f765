// state/fs/path_key.h: one comparison key and one short file-name-safe name per path, however
// the path is spelled; pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::state {

// The path's comparison key: its components joined by "/" (a leading "/" for an absolute
// path; repeated separators, interior "." and a trailing "/" dropped; ".." kept), repaired to
// UTF-8 and lowercased. Two paths are the same when their keys are; a path lies under a base
// when its key starts with the base's key followed by "/".
std::string path_key_normalize(std::string_view path);

// Sixteen lowercase hexadecimal digits: FNV-1a 64 of the normalised key.
std::string lock_name_for_key(std::string_view key);

} // namespace quarnel::state
