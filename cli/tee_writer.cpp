/*
 * Adds each write to the captured text before passing it on, so the copy may hold bytes the inner
 * output failed to take.
 */
#include "cli/tee_writer.h"

#include "text/utf8.h"

namespace quarnel::cli {

void tee_writer_write(TeeWriter& tee, std::string_view bytes)
{
    text::utf8_append_lossy(tee.m_captured, bytes);
    tee.m_inner.write_all(bytes);
}

void TeeWriter::write_all(std::string_view bytes) { tee_writer_write(*this, bytes); }

} // namespace quarnel::cli
