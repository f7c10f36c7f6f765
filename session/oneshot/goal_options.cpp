#include "session/oneshot/goal_options.h"

namespace quarnel::session {

} // namespace quarnel::session
