#include "session/oneshot/turn_report.h"

namespace quarnel::session {

} // namespace quarnel::session
