#include "platform/large_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quarnel::platform {
namespace {

constexpr size_t MIB = size_t{1} << 20;

// The flags the system keeps for the mapping that holds `address` ("hg": large pages asked for).
std::string mapping_flags(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0;
        uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = wanted >= from && wanted < to;
            continue;
        }
        if (inside && line.starts_with("VmFlags:"))
            return line;
    }
    return {};
}

bool large_pages_asked_for(const void* address)
{
    return (mapping_flags(address) + " ").find(" hg ") != std::string::npos;
}

// A mapping of its own, so that its flags are its own.
struct Mapped {
    size_t size;
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    explicit Mapped(size_t bytes) : size(bytes) {}
    ~Mapped() { ::munmap(data, size); }
};

// Forgone is for the rest of the process: the case runs in a process of its own.
TEST(LargePages, OnceForgoneNoneAreAskedFor)
{
    EXPECT_EXIT(
        {
            // A kernel without large pages refuses the advice: there is nothing to forgo then.
            Mapped probe(4 * MIB);
            const bool system_has_them = ::madvise(probe.data, probe.size, MADV_HUGEPAGE) == 0;
            Mapped before(8 * MIB);
            large_pages_advise(before.data, before.size);
            const bool asked_before = large_pages_asked_for(static_cast<char*>(before.data) + 4 * MIB);
            large_pages_forgo();
            Mapped after(8 * MIB);
            large_pages_advise(after.data, after.size);
            const bool asked_after = large_pages_asked_for(static_cast<char*>(after.data) + 4 * MIB);
            std::exit(asked_before == system_has_them && !asked_after ? 0 : 1 + asked_after);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quarnel::platform
