#include "session/oneshot/handover.h"

namespace quarnel::session {

} // namespace quarnel::session
