#include "tools/spill.h"

#include "platform/file.h"
#include "tools/ssh/tool_state.h"

#include <utility>

namespace quarnel::tools {

SpillDirState SPILL_DIR_STATE;

void spill_dir_remove()
{
    SpillDir taken;
    {
        std::lock_guard guard(SPILL_DIR_STATE.dir_lock);
        taken = std::exchange(SPILL_DIR_STATE.dir, SpillDir{});
    }
    {
        std::lock_guard guard(SPILL_DIR_STATE.alias_lock);
        SPILL_DIR_STATE.alias.reset();
    }
    if (taken.state == SpillDir::State::Made && !taken.path.empty())
        platform::remove_tree(taken.path);
}

void remove_scratch_dir_tree()
{
    // The kept ssh pipes end with the run, and the host keys it accepted with them.
    ssh_tool_state_shutdown();
}

} // namespace quarnel::tools
