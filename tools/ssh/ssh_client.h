// tools/ssh/ssh_client.h: the ssh tools' service behind the tool front: `ssh_run`, `ssh_close`,
// `ssh_get` and `ssh_put` on the process-wide ssh state; any tool thread.
#pragma once

#include "tools/fronts/ssh_tools.h"

#include <memory>

namespace quarnel::tools {

std::shared_ptr<SshClient> ssh_client_standard();

} // namespace quarnel::tools
