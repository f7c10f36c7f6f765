// app/attachment_chips.h: the chips of the files waiting to go with the next message: a name and
// what the file is ("▤ shot.png · image 1280×720 · 2.4 MB"), built from the file's first bytes.
#pragma once

#include <string>
#include <string_view>

#include "app/fwd.h"

namespace quarnel::app {

struct AttachmentChip; // app/app_state.h

// The chip of the file at `path`: its head read once (without waiting on a pipe or device), kind,
// pixel size or page count and size described; the size alone when the head cannot be read.
AttachmentChip attachment_chip_build(std::string_view path);

// The chip of a pending attachment, built the first time it is asked for and kept while the file
// waits, so that drawing a frame reads no file.
const AttachmentChip& attachment_chip_of(const AppState& state, std::string_view path);

} // namespace quarnel::app
