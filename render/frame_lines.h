// render/frame_lines.h: the frame's reusable line buffers. A drawer adds a line only through
// frame_next_line, so a steady frame reuses the buffers of the one before and allocates nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quarnel::render {

struct FrameLines {
    std::vector<std::string> lines; // buffers; only the first `count` belong to this frame
    size_t count = 0;
};

// The next line of the frame, emptied (its capacity kept; a new buffer starts at 512 bytes).
std::string& frame_next_line(FrameLines& frame);

} // namespace quarnel::render
