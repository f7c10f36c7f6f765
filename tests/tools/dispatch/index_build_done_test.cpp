// Whether the index build a caller started has finished: only a finished build that is not being
// stopped, with no stop asked, and still the caller's own counts.
#include "tools/dispatch/code_index_sync.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel::tools {
namespace {

struct IndexBuildDoneCase {
    const char* name;
    uint8_t state;
    uint8_t next_state;
    bool build_stop;
    bool service_stop;
    int current; // 0: none, 1: the caller's handle, 2: another build's
    bool asked_none;
    bool done;
};

TEST(IndexBuildDone, FinishedOwnBuildOnly)
{
    const IndexBuildDoneCase cases[] = {
        {"finished own build", 1, 0, false, false, 1, false, true},
        {"next state other than stopping", 1, 3, false, false, 1, false, true},
        {"still building", 0, 0, false, false, 1, false, false},
        {"other state", 2, 0, false, false, 1, false, false},
        {"being stopped", 1, 2, false, false, 1, false, false},
        {"build stop asked", 1, 0, true, false, 1, false, false},
        {"service stopping", 1, 0, false, true, 1, false, false},
        {"a later build", 1, 0, false, false, 2, false, false},
        {"no current build", 1, 0, false, false, 0, false, false},
        {"asked with none and none current", 1, 0, false, false, 0, true, false},
    };
    for (const IndexBuildDoneCase& c : cases) {
        CodeIndexService service;
        const auto mine = std::make_shared<const IndexBuildHandle>();
        const auto other = std::make_shared<const IndexBuildHandle>();
        service.build_state = c.state;
        service.build_next_state = c.next_state;
        service.build_stop = c.build_stop;
        service.service_stop = c.service_stop;
        service.build_handle = c.current == 1 ? mine : c.current == 2 ? other : nullptr;
        EXPECT_EQ(index_build_done_for(service, c.asked_none ? nullptr : mine), c.done) << c.name;
    }
}

} // namespace
} // namespace quarnel::tools
