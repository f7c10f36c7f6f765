// render/frame_lines.cpp: reusing the frame's line buffers.

#include "render/frame_lines.h"

#include "platform/error.h"

namespace quarnel::render {

// Hands out line buffers in order by moving the count forward; the reference holds only until a
// later call grows the list, which may move the strings.
std::string& frame_next_line(FrameLines& frame)
{
    if (frame.count > frame.lines.size()) [[unlikely]]
        fatal("the frame's next line is past its line list");
    if (frame.count == frame.lines.size()) {
        frame.lines.emplace_back();
        frame.lines.back().reserve(512);
    }
    std::string& line = frame.lines[frame.count++];
    line.clear();
    return line;
}

} // namespace quarnel::render
