// cli/tee_writer.h: an output that keeps a text copy of everything written through it while
// handing the bytes on to another output; used by one thread.
#pragma once

#include "session/oneshot/oneshot_printer.h"

#include <string>
#include <string_view>

namespace quarnel::cli {

// The inner output is borrowed: the tee neither owns nor closes it. Releasing the tee releases
// only its copy.
class TeeWriter final : public session::OutputSink {
public:
    explicit TeeWriter(session::OutputSink& inner) : m_inner(inner) {}

    void write_all(std::string_view bytes) override;
    void flush() override { m_inner.flush(); }

    // Everything written so far, as UTF-8 text; it only grows.
    const std::string& captured() const { return m_captured; }

private:
    friend void tee_writer_write(TeeWriter& tee, std::string_view bytes);

    std::string m_captured;
    session::OutputSink& m_inner;
};

// Appends the bytes to the copy, each write decoded on its own (an ill-formed sequence, or a
// character split between two writes, becomes U+FFFD), then hands the same bytes, unchanged, to
// the inner output; an empty write still reaches it.
void tee_writer_write(TeeWriter& tee, std::string_view bytes);

} // namespace quarnel::cli
