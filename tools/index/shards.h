// tools/index/shards.h: a code index build split into shards, runs of neighbouring files that
// the build's reading threads take one at a time. Each shard gets tables of its own (trigrams,
// terms, symbols), so the threads share nothing while they read; the merges then join the
// shards' tables key by key in file order. Postings are deltas between file numbers, so joining
// two shards recodes only the first entry of the later one, and the written index is the same
// for any number of threads or shards.
#pragma once

#include "tools/index/worker.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::tools {

// A trigram of one shard: its key, the coded number (file + 1) of its last file, and where its
// postings stand in the shard's `gram_bytes` (the first entry counting from 0).
struct ShardGram {
    uint32_t key = 0;
    uint32_t last = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
};

// A term of one shard: the key its table looked it up by (0 stands as 1), the key recorded when
// it was first met, and its postings, flushed, the first entry counting from file 0.
struct ShardTerm {
    uint32_t lookup = 0;
    uint32_t key = 0;
    TermPostings postings;
};

inline constexpr uint64_t SHARD_FILE_UNREAD = ~uint64_t(0);

struct BuildShard {
    uint32_t first = 0; // the shard's first file
    uint32_t end = 0;   // one past its last
    std::vector<ShardGram> grams;      // by key once finished
    std::string gram_bytes;
    std::vector<ShardTerm> terms;      // by lookup key once finished
    std::vector<SymbolRecord> symbols; // in file order, names in `names`
    std::string names;
    std::vector<uint64_t> text_bytes;  // per file: bytes of text read, or SHARD_FILE_UNREAD
};

// What a reading thread keeps from shard to shard: the trigrams met in the current file (one
// bit per key, small enough to stay in the caches), their list, the current shard's (trigram,
// file) pairs and the radix sort's buffer; their room is kept for the thread's next shard.
class ShardScratch {
public:
    ShardScratch();
    // Adds each distinct trigram of a text of file `file` to the current shard's pairs.
    void add_text(uint32_t file, std::string_view text);
    // Sorts the shard's pairs by key (files stay in order) and codes them into its grams.
    void grams_finish(BuildShard& shard);

private:
    struct Free {
        void operator()(uint64_t* words) const { std::free(words); }
    };
    // 2 MiB, taken zeroed from the allocator (fresh pages it need not clear): only the pages of
    // the keys a reader's files hold are ever written, a few hundred KiB for source text.
    std::unique_ptr<uint64_t[], Free> m_seen;
    std::vector<uint32_t> m_touched;
    std::vector<uint64_t> m_pairs; // key << 32 | coded file, in file order
    std::vector<uint64_t> m_sorted;
};

// At most `count` shards of neighbouring files, of about equal bytes by the files' sizes; none
// for no files.
std::vector<BuildShard> build_shards_plan(const std::vector<SelectedFile>& files, size_t count);

// Ends a shard's reading: grams coded by key, the term tables taken (postings flushed) and
// sorted by lookup key.
void build_shard_finish(ShardScratch& scratch, BuildShard& shard, WordTables& tables);

// Every key of the shards in ascending order and, for each, the shards that hold it in shard
// order: the parts of key k are parts[starts[k]] .. parts[starts[k + 1]] as (shard, position).
struct ShardMergePlan {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> starts;
    std::vector<std::pair<uint32_t, uint32_t>> parts;
};
ShardMergePlan shard_grams_plan(const std::vector<BuildShard>& shards);
ShardMergePlan shard_terms_plan(const std::vector<BuildShard>& shards);

// Joins a shard's postings to those of the shards before it, whose last file was `before` (coded,
// 0 for none): `head` is set to the first entry recoded (empty when nothing changes), and the
// rest is returned.
// Term entries carry their weight class in the low 3 bits (`weighted`).
std::string_view shard_postings_rebase(std::string_view bytes, uint32_t before, bool weighted, std::string& head);

} // namespace quarnel::tools
