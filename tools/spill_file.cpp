#include "tools/spill_file.h"

#include "platform/env.h"
#include "platform/file.h"
#include "state/fs/dirs.h"
#include "tools/spill.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

std::atomic<uint32_t> RUNTIME_DIR_COUNTER{0};
std::atomic<uint32_t> SPILL_FILE_COUNTER{1};

constexpr unsigned PRIVATE_DIR_MODE = 0700;
constexpr unsigned PRIVATE_FILE_MODE = 0600;

// The private base for one kind: under XDG_RUNTIME_DIR, else under the state directory. A
// shared temporary directory is never used: names there are predictable to other users.
std::optional<fs::path> runtime_base(std::string_view kind)
{
    if (const auto runtime = platform::env_var("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        const fs::path base = fs::path(*runtime) / "quarnel" / std::string(kind);
        if (platform::create_directories(base, PRIVATE_DIR_MODE))
            return base;
    }
    if (const auto data = state::data_dir()) {
        const fs::path base = *data / "runtime" / std::string(kind);
        if (platform::create_directories(base, PRIVATE_DIR_MODE))
            return base;
    }
    return std::nullopt;
}

bool path_starts_with(const fs::path& path, const fs::path& base)
{
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++p) {
        if (b->empty()) // a trailing separator of the base
            continue;
        if (p == path.end() || *p != *b)
            return false;
    }
    return true;
}

} // namespace

std::optional<fs::path> runtime_dir_make(std::string_view kind)
{
    const auto base = runtime_base(kind);
    if (!base)
        return std::nullopt;
    const std::string pid = std::to_string(platform::process_id());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const uint32_t n = RUNTIME_DIR_COUNTER.fetch_add(1);
        const fs::path dir = *base / (pid + "-" + std::to_string(n));
        if (platform::create_directory(dir, PRIVATE_DIR_MODE))
            return dir;
    }
    return std::nullopt;
}

std::optional<SpillFile> spill_open_file(std::string_view label)
{
    if (spill_total_bytes.load() >= SPILL_PROCESS_CAP)
        return std::nullopt;
    fs::path dir;
    {
        std::lock_guard guard(SPILL_DIR_STATE.dir_lock);
        if (SPILL_DIR_STATE.dir.state == SpillDir::State::NotMade) {
            const auto made = runtime_dir_make("output");
            {
                std::lock_guard alias_guard(SPILL_DIR_STATE.alias_lock);
                SPILL_DIR_STATE.alias.reset();
                if (made) {
                    if (auto canonical = platform::canonical_path(*made); canonical && *canonical != *made)
                        SPILL_DIR_STATE.alias = *canonical;
                }
            }
            SPILL_DIR_STATE.dir = made ? SpillDir{SpillDir::State::Made, *made} : SpillDir{SpillDir::State::Failed, {}};
        }
        if (SPILL_DIR_STATE.dir.state != SpillDir::State::Made)
            return std::nullopt;
        dir = SPILL_DIR_STATE.dir.path;
    }
    const uint32_t n = SPILL_FILE_COUNTER.fetch_add(1);
    const fs::path path = dir / (std::to_string(n) + "-" + std::string(label) + ".txt");
    auto file = platform::create_new_file(path, PRIVATE_FILE_MODE);
    if (!file)
        return std::nullopt;
    return SpillFile{.spill_path = path, .file = std::move(*file)};
}

void spill_write_capped(SpillFile& spill, std::string_view bytes)
{
    if (spill.write_stopped)
        return;
    const uint64_t room = spill.bytes_written >= SPILL_FILE_CAP ? 0 : SPILL_FILE_CAP - spill.bytes_written;
    const uint64_t want = std::min<uint64_t>(room, bytes.size());
    uint64_t total = spill_total_bytes.load();
    uint64_t grant = 0;
    for (;;) {
        const uint64_t left = total >= SPILL_PROCESS_CAP ? 0 : SPILL_PROCESS_CAP - total;
        grant = std::min(left, want);
        if (spill_total_bytes.compare_exchange_weak(total, total + grant))
            break;
    }
    uint64_t written = 0;
    bool failed = false;
    if (grant > 0) {
        if (platform::write_all(spill.file.get(), bytes.substr(0, grant)))
            written = grant;
        else
            failed = true;
    }
    if (written < grant)
        spill_total_bytes.fetch_sub(grant - written);
    spill.bytes_written += written;
    if (failed || written < bytes.size())
        spill.write_stopped = true;
}

bool path_in_spill_dir(const fs::path& path)
{
    for (const auto& part : path)
        if (part == "..")
            return false;
    // The path as the system resolves it: a link placed in the directory that points elsewhere
    // is judged by where it leads. A path that does not resolve is not private.
    const Result<fs::path> real = platform::canonical_path(path);
    if (!real)
        return false;
    std::lock_guard guard(SPILL_DIR_STATE.dir_lock);
    if (SPILL_DIR_STATE.dir.state != SpillDir::State::Made)
        return false;
    if (path_starts_with(*real, SPILL_DIR_STATE.dir.path))
        return true;
    std::lock_guard alias_guard(SPILL_DIR_STATE.alias_lock);
    return SPILL_DIR_STATE.alias && path_starts_with(*real, *SPILL_DIR_STATE.alias);
}

} // namespace quarnel::tools
