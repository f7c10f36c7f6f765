/*
 * Keeps the files behind the dream pass: it finds their directory, locks it, and writes the state
 * line. It also boils the project facts down to one number that changes when a fact or the state
 * of its source changes. Callers get an empty optional when there is no directory or no lock,
 * while for the state write an empty optional means success.
 */
#include "agent/memory/dream_files.h"

#include "agent/memory/fact_duplicates.h"
#include "agent/memory/records.h"
#include "state/fs/atomic_write.h"
#include "state/hash/fnv.h"
#include "text/hex.h"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

// Spells out the byte order so the hash doesn't depend on the machine: 258 in four bytes becomes
// 02 01 00 00.
void append_le(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

// 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(uint64_t value)
{
    std::string out;
    for (int shift = 56; shift >= 0; shift -= 8)
        text::hex_push_byte(out, uint8_t(value >> shift));
    return out;
}

} // namespace

std::optional<fs::path> dream_dir(SessionMemory& memory)
{
    const std::optional<fs::path> file = memory_store_path_locked(memory.stores, MemoryScope::Project);
    if (!file)
        return std::nullopt;
    const fs::path parent = file->parent_path();
    // A store path without a directory part has an empty parent, so the current directory is named
    // explicitly.
    return (parent.empty() ? fs::path(".") : parent) / "dream";
}

std::optional<state::FileLock> auto_dream_lock(const fs::path& dir)
{
    std::error_code failed;
    // The lock lives in this directory, so it has to exist first. An existing directory is no
    // error.
    fs::create_directories(dir, failed);
    if (failed)
        return std::nullopt;
    Result<state::FileLock> lock = state::data_lock_acquire(dir, "the auto-dream", 0);
    if (!lock)
        return std::nullopt;
    return std::move(*lock);
}

// Sorting first makes the result depend on the facts and not on their order in the store.
uint64_t memory_signature(SessionMemory& memory)
{
    std::vector<MemoryFact> facts;
    for (MemoryFact& fact : memory_stores_refresh_both(memory.stores))
        if (fact.scope == MemoryScope::Project)
            facts.push_back(std::move(fact));
    std::ranges::stable_sort(facts, fact_key_order);
    std::string content;
    for (const MemoryFact& fact : facts) {
        content += fact.key;
        // The zero bytes keep fields apart; without them key "ab" with text "c" would hash like
        // key "a" with text "bc".
        content.push_back('\0');
        content += fact.text;
        content.push_back('\0');
        content += fact.source;
        content.push_back('\0');
        append_le(content, fact.revision, 4);
    }
    std::string states;
    // The first hash covers the facts themselves. The second adds each fact whose source is no
    // longer unchanged, so editing a cited file alters the signature even when the memory file is
    // untouched.
    append_le(states, state::fnv1a_64(content), 8);
    MemoryFileCache cache;
    for (const MemoryFact& fact : facts) {
        const MemorySourceState verdict = memory_anchors_check(fact, memory.project_root, cache);
        if (verdict == MemorySourceState::Unchanged)
            continue;
        states += fact.key;
        states.push_back(char(verdict));
    }
    return state::fnv1a_64(states);
}

// Absent values are left out instead of written as zero, so they stay distinct from a real 0. With
// ok 100, tried 160, no signatures and last 0 the line is "ok=100 try=160 last=0".
std::optional<std::string> dream_state_write(const fs::path& dir, const DreamState& state)
{
    std::string text;
    if (state.ok)
        text += "ok=" + std::to_string(*state.ok) + " ";
    if (state.tried)
        text += "try=" + std::to_string(*state.tried) + " ";
    if (state.sig)
        text += "sig=" + hex16(*state.sig) + " ";
    if (state.ssig)
        text += "ssig=" + hex16(*state.ssig) + " ";
    text += "last=" + std::to_string(state.last) + "\n";
    const fs::path path = dir / "state";
    // The atomic write replaces the state as a whole, so a reader doesn't meet a half-written
    // line.
    if (Result<void> written = state::write_file_atomic(path, text); !written)
        return memory_write_error_text(path, written.error());
    return std::nullopt;
}

} // namespace quarnel::agent
