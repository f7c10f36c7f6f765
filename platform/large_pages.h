// platform/large_pages.h: the advice that a buffer of megabytes about to be written whole be backed
// by large pages; any thread.
#pragma once

#include <cstddef>

namespace quarnel::platform {

// Whether this system hands the memory freed in it back to its host: a virtual machine whose
// memory balloon reports free pages. The host takes back what stays free about a second, and a
// large page is then mostly memory it must bring back first, milliseconds for each 2 MiB (a
// 10,000-turn resume took three times as long in them as in small pages), where one freed a
// moment ago costs microseconds and small pages come from memory just freed either way.
bool free_memory_given_back();

// From now on this process asks for no large pages: the advice below, HeapRoom and
// ThreadHeapRoom do nothing.
void large_pages_forgo();

// Advises that the whole 2 MiB blocks the buffer's pages cover be backed by large pages when
// first written: such a buffer then takes a page fault for each block instead of one for each
// 4 KiB (a fault is dear, most of all in a virtual machine). Only an advice: nothing is written or
// moved, and a system without large pages, or a buffer smaller than a block, is left as it is.
void large_pages_advise(const void* data, size_t size);

// Brings in, writable, the pages the whole 4 KiB pages of a buffer fall in, as a write to each
// would, without writing anything: what a thread writes into the buffer meanwhile is kept. False
// when the system cannot (too old a kernel, a range not mapped), when nothing is done.
bool pages_bring_in(void* data, size_t size);

// While it lives, the main heap keeps `bytes` of room at its top, grown at once (untouched) and
// advised as above (unless forgone): a run about to make that many small allocations (a long session's history)
// then takes a page fault for each 2 MiB of them instead of each 4 KiB. Made on the main thread
// only, whose allocations the main heap serves; elsewhere, or for less than a block, it does
// nothing. Blocks of up to a quarter of the room are taken from it as well while it lives; after
// it the allocator maps each large block by itself from its first threshold on (those blocks are
// advised on their own), so it is for a run that ends soon after, a one-off turn.
class HeapRoom {
public:
    explicit HeapRoom(size_t bytes);
    ~HeapRoom();
    HeapRoom(const HeapRoom&) = delete;
    HeapRoom& operator=(const HeapRoom&) = delete;

private:
    bool m_made = false;
    void* m_below = nullptr; // the stretch below the room's first whole block
};

// While it lives, the calling thread's next allocations are backed by large pages, as HeapRoom's
// are, when the thread is not the main one and has a heap of its own: glibc gives such a thread a
// heap aligned to its 64 MiB, and grows it ahead by the room a HeapRoom asked for. That heap is
// advised as above, and the rest of the 2 MiB block its allocations have reached is held, never
// written, so the next ones begin at a whole block. For a helper thread filling megabytes of small
// allocations that outlive it (those first touched under a HeapRoom take a fault for each 2 MiB);
// on the main thread, without such a heap, or elsewhere than glibc, it does nothing.
class ThreadHeapRoom {
public:
    ThreadHeapRoom();
    ~ThreadHeapRoom();
    ThreadHeapRoom(const ThreadHeapRoom&) = delete;
    ThreadHeapRoom& operator=(const ThreadHeapRoom&) = delete;

private:
    void* m_below = nullptr; // the rest of the block the thread's allocations had reached
};

} // namespace quarnel::platform
