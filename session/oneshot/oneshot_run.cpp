#include "session/oneshot/oneshot_run.h"

namespace quarnel::session {

uint8_t oneshot_run(Invocation&, const state::EnvSource&, OneshotPrinter& output, const std::filesystem::path&,
                    InProcessHandover*)
{
    // FIXME: the run set-up and the connections are being wired in.
    oneshot_write_error_event(output, Error::not_available("one-shot runs").message());
    oneshot_finish_line(output);
    return 2;
}

} // namespace quarnel::session
