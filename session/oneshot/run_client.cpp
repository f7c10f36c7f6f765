#include "session/oneshot/run_client.h"

namespace quarnel::session {

} // namespace quarnel::session
