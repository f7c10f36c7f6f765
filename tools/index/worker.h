// tools/index/worker.h: words and symbols of a code index build. `index_words_of_file` is the
// per-file step the build's reading threads run on each shard (and the query side on changed
// files); the words worker runs it as the second stage of a one-reader pipeline: a reader hands
// each text over a bounded channel, the worker ("quarnel-index-words") cuts it in file order and
// sends the buffer back for reuse, its tables going back when the work channel closes.
#pragma once

#include "tools/index/words.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools {

// A channel between two threads; `capacity` 0 is unbounded. Closing wakes both sides: a sender
// then fails, a receiver drains what waits and then gets none.
template <class T>
class IndexChannel {
public:
    explicit IndexChannel(size_t capacity = 0) : m_capacity(capacity) {}
    // Blocks while the channel is full; false when it was closed.
    bool send(T value)
    {
        std::unique_lock lock(m_lock);
        m_space.wait(lock, [&] { return m_closed || m_capacity == 0 || m_items.size() < m_capacity; });
        if (m_closed)
            return false;
        m_items.push_back(std::move(value));
        m_ready.notify_one();
        return true;
    }
    // Blocks until an item waits or the channel is closed and empty.
    std::optional<T> receive()
    {
        std::unique_lock lock(m_lock);
        m_ready.wait(lock, [&] { return m_closed || !m_items.empty(); });
        return take(lock);
    }
    std::optional<T> try_receive()
    {
        std::unique_lock lock(m_lock);
        return take(lock);
    }
    void close()
    {
        const std::lock_guard lock(m_lock);
        m_closed = true;
        m_ready.notify_all();
        m_space.notify_all();
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&)
    {
        if (m_items.empty())
            return std::nullopt;
        T value = std::move(m_items.front());
        m_items.pop_front();
        m_space.notify_one();
        return value;
    }
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::deque<T> m_items;
    size_t m_capacity;
    bool m_closed = false;
};

// A file the build selected: its path from the project root and its metadata (0 when unread).
struct SelectedFile {
    std::string path;
    uint64_t size = 0;
    uint64_t modified_ns = 0;
};

struct IndexWorkItem {
    uint32_t file = 0;
    std::string content;
};

struct SymbolRecord {
    uint32_t name_offset = 0;
    uint32_t file = 0;
    uint8_t name_length = 0;
    uint8_t kind = 0;
    uint32_t line = 0;
};

// What the worker hands back: symbols with their names back to back, and the terms in
// first-seen order with their postings (the last file of each still pending).
struct WordsWorkerResult {
    std::vector<SymbolRecord> symbols;
    std::string names;
    std::vector<uint32_t> terms;
    std::vector<TermPostings> postings;
};

inline constexpr size_t INDEX_BUFFER_KEEP = 262144;
inline constexpr size_t SYMBOL_NAME_MAX = 255;
inline constexpr uint64_t INDEX_FILE_MAX = 8388608;

// The worker's body: runs until `work` is closed and empty.
WordsWorkerResult index_words_worker(const std::vector<SelectedFile>& files, IndexChannel<IndexWorkItem>& work,
                                     IndexChannel<std::string>& returned);

// Words and symbols of one file into the tables (the worker's per-file step, shared with the
// query side's scan of changed files).
void index_words_of_file(WordTables& tables, std::vector<SymbolRecord>* symbols, std::string* names, uint32_t file,
                         std::string_view path, std::string_view content);

} // namespace quarnel::tools
