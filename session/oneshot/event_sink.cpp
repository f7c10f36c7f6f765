#include "session/oneshot/event_sink.h"

namespace quarnel::session {

} // namespace quarnel::session
