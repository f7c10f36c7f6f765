#include "platform/large_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quarnel::platform {

namespace {

std::atomic<bool> g_large_pages_forgone{false};

bool large_pages_wanted() { return !g_large_pages_forgone.load(std::memory_order_relaxed); }

// The balloon's feature that reports free pages to the host (VIRTIO_BALLOON_F_REPORTING).
constexpr size_t BALLOON_REPORTS_FREE_PAGES = 5;

bool balloons_report_free_pages()
{
    const std::filesystem::path driver = "/sys/bus/virtio/drivers/virtio_balloon";
    bool reports = false;
    (void)list_directory(driver, 16, [&](const DirEntry& entry) {
        if (!entry.name.starts_with("virtio"))
            return true;
        // One character a feature, from the first: "0110010...".
        const Result<Fd> features = open_read_only(driver / entry.name / "features");
        char bits[BALLOON_REPORTS_FREE_PAGES + 1] = {};
        if (features && read_at(*features, 0, bits).value_or(0) == sizeof bits)
            reports = bits[BALLOON_REPORTS_FREE_PAGES] == '1';
        return !reports;
    });
    return reports;
}

} // namespace

bool free_memory_given_back()
{
    static const bool given_back = balloons_report_free_pages();
    return given_back;
}

void large_pages_forgo() { g_large_pages_forgone.store(true, std::memory_order_relaxed); }

void large_pages_advise(const void* data, size_t size)
{
    if (!large_pages_wanted())
        return;
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t BLOCK = uintptr_t{2} << 20;
    const uintptr_t from = reinterpret_cast<uintptr_t>(data);
    if (size < BLOCK || from > UINTPTR_MAX - size - 4096)
        return;
    // From the page the buffer begins in: a block the allocator mapped for it alone begins just
    // before its first byte, at its own header.
    const uintptr_t start = ((from & ~uintptr_t{4095}) + BLOCK - 1) & ~(BLOCK - 1);
    // To the end of the page it ends in: the rest of that page is the allocator's, for this buffer.
    const uintptr_t end = ((from + size + 4095) & ~uintptr_t{4095}) & ~(BLOCK - 1);
    if (end > start)
        (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

bool pages_bring_in(void* data, size_t size)
{
#ifdef MADV_POPULATE_WRITE
    const uintptr_t from = reinterpret_cast<uintptr_t>(data);
    if (from > UINTPTR_MAX - size - 4096)
        return false;
    // Only the pages wholly inside the buffer: the ones it shares at its edges are someone else's too.
    const uintptr_t start = (from + 4095) & ~uintptr_t{4095};
    const uintptr_t end = (from + size) & ~uintptr_t{4095};
    if (end <= start)
        return true;
    return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
    (void)data;
    (void)size;
    return false;
#endif
}

namespace {

constexpr size_t HEAP_BLOCK = size_t{2} << 20;
constexpr int DEFAULT_TOP_PAD = 128 * 1024;        // the allocator's own
constexpr int DEFAULT_MMAP_THRESHOLD = 128 * 1024; // its first one
// The size, and alignment, of the heaps glibc maps for threads other than the main one (64-bit).
constexpr uintptr_t THREAD_HEAP = uintptr_t{64} << 20;

} // namespace

HeapRoom::HeapRoom(size_t bytes)
{
#if defined(__GLIBC__) && defined(M_TOP_PAD)
    if (bytes < HEAP_BLOCK || ::gettid() != ::getpid())
        return;
    const int room = static_cast<int>(std::min<size_t>(bytes, INT_MAX / 2));
    if (::mallopt(M_TOP_PAD, room) == 0)
        return;
    m_made = true;
    // Blocks of up to a quarter of the room (a long history's list of messages, its index) are
    // taken from it too, not mapped by themselves in small pages.
    (void)::mallopt(M_MMAP_THRESHOLD, room / 4);
    // A block a little larger than the heap's free top makes it grow now, by the room asked; a
    // block the allocator maps by itself instead lies outside the heap and is left unadvised.
    const size_t top = ::mallinfo2().keepcost;
    void* grown = std::malloc(top + 64);
    if (!grown)
        return;
    const uintptr_t from = reinterpret_cast<uintptr_t>(grown);
    const uintptr_t end = reinterpret_cast<uintptr_t>(::sbrk(0));
    const bool in_heap = end > from && end - from <= bytes + top + HEAP_BLOCK;
    // Advised only where large pages are asked for: unadvised, the room still spares the
    // allocator a growth for each of its small steps.
    if (in_heap)
        large_pages_advise(grown, end - from);
    std::free(grown);
    // The room's first allocations would land below its first whole block, in small pages: that
    // stretch is held (never written) while the room lives, so they begin at the block.
    const uintptr_t block = (from + HEAP_BLOCK - 1) & ~(HEAP_BLOCK - 1);
    if (in_heap && block - from > 64 && end - block >= HEAP_BLOCK) {
        m_below = std::malloc(block - from - 8);
        if (m_below && reinterpret_cast<uintptr_t>(m_below) != from) {
            // Served from elsewhere: holding it would only waste it.
            std::free(m_below);
            m_below = nullptr;
        }
    }
#else
    (void)bytes;
#endif
}

HeapRoom::~HeapRoom()
{
#if defined(__GLIBC__) && defined(M_TOP_PAD)
    std::free(m_below);
    if (m_made) {
        (void)::mallopt(M_TOP_PAD, DEFAULT_TOP_PAD);
        (void)::mallopt(M_MMAP_THRESHOLD, DEFAULT_MMAP_THRESHOLD);
    }
#endif
}

ThreadHeapRoom::ThreadHeapRoom()
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    if (::gettid() == ::getpid() || !large_pages_wanted())
        return;
    void* probe = std::malloc(64);
    if (!probe)
        return;
    const uintptr_t from = reinterpret_cast<uintptr_t>(probe);
    // A thread served by the main heap gets memory below the program break; a heap of its own is
    // mapped above it and covers its whole aligned 64 MiB, which madvise checks.
    const uintptr_t heap = from & ~(THREAD_HEAP - 1);
    if (from > reinterpret_cast<uintptr_t>(::sbrk(0)) &&
        ::madvise(reinterpret_cast<void*>(heap), THREAD_HEAP, MADV_HUGEPAGE) == 0) {
        const uintptr_t block = (from + HEAP_BLOCK) & ~(uintptr_t{HEAP_BLOCK} - 1);
        // What follows the probe's 64 bytes and the two headers, up to the block.
        if (block - from > 4096) {
            m_below = std::malloc(block - from - 64 - 32);
            const uintptr_t below = reinterpret_cast<uintptr_t>(m_below);
            if (m_below && (below <= from || below - from > 128)) {
                // Served from elsewhere (mapped by itself): holding it would only waste it.
                std::free(m_below);
                m_below = nullptr;
            }
        }
    }
    std::free(probe);
#endif
}

ThreadHeapRoom::~ThreadHeapRoom() { std::free(m_below); }

} // namespace quarnel::platform
