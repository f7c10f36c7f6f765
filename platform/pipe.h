// platform/pipe.h: pipes the program feeds a child through, and file bytes moved into one
// without passing through the program's memory; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

#include <cstddef>

namespace quarnel::platform {

struct PipeEnds {
    Fd read;
    Fd write;
};

// A new pipe, both ends close-on-exec.
Result<PipeEnds> make_pipe();

// Asks for a pipe buffer of `bytes`, so fewer hand-overs are needed; the pipe works without it,
// so a refusal is ignored.
void pipe_buffer_grow(const Fd& pipe_end, size_t bytes);

// Moves up to `max_bytes` from the file's position into the pipe (sendfile), retrying an
// interrupted call: the bytes moved, 0 at the end of the file.
Result<size_t> file_to_pipe(const Fd& pipe_end, const Fd& file, size_t max_bytes);

} // namespace quarnel::platform
