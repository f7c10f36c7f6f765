// The session memory service's listener: a write and a forget through the service tell it, once
// each; a cleared listener hears nothing more.
#include "tools/fronts/session_memory_service.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarnel::tools {
namespace {

TEST(SessionMemoryListener, WritesTellTheInstalledListener)
{
    test::TempDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::filesystem::create_directories(dir / "proj");
    SessionMemoryService service(SessionMemoryPlaces{dir / "data" / "quarnel", dir / "proj", std::nullopt, std::nullopt,
                                                     std::nullopt});
    int told = 0;
    service.change_callback_set([&told] { ++told; });
    MemoryWriteRequest request;
    request.key = "build.tool";
    request.text = "the build uses ninja";
    request.source = "person";
    ASSERT_TRUE(service.write(request));
    EXPECT_EQ(told, 1);
    request.deleted = true;
    ASSERT_TRUE(service.write(request));
    EXPECT_EQ(told, 2);
    service.change_callback_set(nullptr);
    request.deleted = false;
    ASSERT_TRUE(service.write(request));
    EXPECT_EQ(told, 2);
    ::unsetenv("XDG_DATA_HOME");
}

} // namespace
} // namespace quarnel::tools
