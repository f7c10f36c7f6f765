/*
 * Turns a request to remember, verify or delete a fact into one line appended to a scope's memory
 * store. memory_fact_apply handles a verify itself; for other requests memory_fact_build_line
 * works out the line, or finds that nothing would change, without writing. Side records go first:
 * the change log if one is given, then the archive for a deletion, so a failure in either returns
 * before the store is appended to. memory_store_notify is not called by the write itself, so the
 * caller runs it once the stores' mutex is released.
 */
#include "agent/memory/fact_write.h"
#include "agent/memory/admission.h"

#include "agent/memory/records.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace fs = std::filesystem;

// The line's text and source must be set before the call, since the anchors are built from both.
void memory_line_stamp_from_source(MemoryLine& line, const fs::path& root)
{
    line.file_stamp = memory_source_stamp(line.source, root);
    line.ms = memory_source_stamps(line.source, root);
    line.an = memory_anchors_build(line.source, line.text, root);
}

namespace {

// Deleted facts are found too, so callers test `deleted` themselves. The pointer leads into
// store.facts, so use it only before the store is appended to.
const MemoryFact* write_find(const MemoryStore& store, std::string_view key)
{
    const auto found = store.key_index.find(std::string(key));
    return found == store.key_index.end() ? nullptr : &store.facts[found->second];
}

// A pin of 2 and a class of FACT_KIND_NONE mean "keep", so they match whatever the live fact has.
bool write_same_flags(const MemoryWriteRequest& request, const MemoryFact& live)
{
    return (request.pinned == 2 || bool(request.pinned) == live.pinned)
        && (request.kind == FACT_KIND_NONE || request.kind == live.kind);
}

MemoryApplyOutcome write_failure(std::string text)
{
    return {false, std::move(text), 0, false};
}

} // namespace

std::expected<MemoryLineBuilt, std::string> memory_fact_build_line(const MemoryStore& store, MemoryScope scope,
                                                                   const MemoryWriteRequest& request,
                                                                   std::string_view key, const fs::path& project_root,
                                                                   bool skip_limit)
{
    // `previous` may be a deleted fact and then only continues the revision count; flags and extra
    // members are inherited from `live` alone.
    const MemoryFact* previous = write_find(store, key);
    const MemoryFact* live = previous && !previous->deleted ? previous : nullptr;
    const std::string_view text = text::trim_unicode_white_space(request.text);
    const std::string_view source = text::trim_unicode_white_space(request.source);
    if (request.remove && !live)
        return std::unexpected("no fact `" + std::string(key) + "` to delete in the " + memory_scope_word(scope)
                               + " memory");
    // Same text and flags: with the same source nothing is written. With another source the fact's
    // line is reused and stamped again, and its revision is not raised here, because what the fact
    // says has not changed.
    if (!request.remove && live && text == live->text && write_same_flags(request, *live)) {
        if (source == live->source)
            return MemoryNoChange{live->revision};
        MemoryLine line = memory_line_from_fact(*live);
        line.source = std::string(source);
        memory_line_stamp_from_source(line, project_root);
        line.va = memory_now_seconds();
        line.deleted = false;
        return line;
    }
    // A deleted key that comes back counts as new here. Only live facts are counted: with 4999 of
    // them a new key still fits, with 5000 it is refused, while updates and deletions pass at the
    // limit.
    if (!live && !skip_limit) {
        size_t live_count = 0;
        for (const MemoryFact& fact : store.facts)
            live_count += !fact.deleted;
        if (live_count >= MEMORY_LIVE_FACTS_MAX)
            return std::unexpected(std::string("the ") + memory_scope_word(scope) + " memory is full ("
                                   + std::to_string(MEMORY_LIVE_FACTS_MAX)
                                   + " facts): delete stale ones (deleted: true) or fold this into an existing key");
    }
    MemoryLine line;
    line.key = std::string(key);
    // Numbering runs on through a deletion: a fact deleted at revision 4 comes back as 5, so a
    // revision seen earlier is not reused for other text.
    line.revision = previous ? previous->revision + 1 : 1;
    line.at = memory_now_seconds();
    if (request.remove) {
        line.deleted = true;
        return line;
    }
    line.text = std::string(text);
    line.source = std::string(source);
    memory_line_stamp_from_source(line, project_root);
    line.va = memory_now_seconds();
    // "Keep" on a new or formerly deleted key gives unpinned, and likewise no class below: a
    // deleted fact's flags do not return.
    line.pinned = request.pinned == 2 ? (live && live->pinned) : request.pinned == 1;
    line.kind = request.kind == FACT_KIND_NONE ? (live ? live->kind : FACT_KIND_NONE) : request.kind;
    if (live)
        line.extra = live->extra;
    return line;
}

MemoryApplyOutcome memory_fact_apply(MemoryStore& store, MemoryScope scope, const MemoryWriteRequest& request,
                                     std::string_view key, const fs::path& project_root,
                                     const std::optional<fs::path>& journal, bool archive)
{
    const std::string scope_word = memory_scope_word(scope);
    const MemoryFact* existing = write_find(store, key);
    const bool has_live = existing && !existing->deleted;
    const bool text_empty = text::trim_unicode_white_space(request.text).empty();
    const bool source_empty = text::trim_unicode_white_space(request.source).empty();
    // Verify stamps the live fact afresh and ignores the request's text and source. Without a live
    // fact it is refused if either is blank; with both given it falls through and is remembered as
    // an ordinary write.
    if (request.verify && !request.remove && (text_empty || source_empty || has_live)) {
        if (!has_live)
            return write_failure("no fact `" + std::string(key) + "` to verify in the " + scope_word + " memory");
        // Only project facts are checked against their source. This comes before the stamping, so
        // a fact whose source is gone is not marked as verified.
        if (scope == MemoryScope::Project) {
            MemoryFileCache cache;
            if (memory_anchors_check(*existing, project_root, cache) == MemorySourceState::Gone)
                return write_failure("source for `" + std::string(key)
                                     + "` is gone: update `source` or delete it (deleted: true)");
        }
        MemoryLine line = memory_line_from_fact(*existing);
        memory_line_stamp_from_source(line, project_root);
        line.va = memory_now_seconds();
        if (request.pinned != 2)
            line.pinned = request.pinned == 1;
        if (request.kind != FACT_KIND_NONE)
            line.kind = request.kind;
        line.deleted = false;
        // The log takes the fact's state from before the append, and a failed log entry stops the
        // write, so no change goes into the store unlogged.
        if (journal)
            if (Result<void> logged = memory_change_log_append(*journal, key, memory_line_from_fact(*existing),
                                                                line.revision, false);
                !logged)
                return write_failure(logged.error().message());
        const uint32_t revision = line.revision;
        if (Result<void> appended = memory_store_append(store, scope, std::span(&line, 1)); !appended)
            return write_failure(appended.error().message());
        return {true, "verified `" + std::string(key) + "` (" + scope_word + ", revision " + std::to_string(revision) + ")",
                revision, true};
    }

    std::expected<MemoryLineBuilt, std::string> built =
        memory_fact_build_line(store, scope, request, key, project_root, false);
    if (!built)
        return write_failure(std::move(built.error()));
    // Counts as a success with the key live, though the log, the archive and the store stay
    // untouched.
    if (const auto* same = std::get_if<MemoryNoChange>(&*built))
        return {true, "`" + std::string(key) + "` already says that (revision " + std::to_string(same->revision) + ")",
                same->revision, true};
    MemoryLine line = std::get<MemoryLine>(std::move(*built));
    const MemoryFact* live = write_find(store, key);
    if (live && live->deleted)
        live = nullptr;
    if (journal) {
        std::optional<MemoryLine> before;
        if (live)
            before = memory_line_from_fact(*live);
        if (Result<void> logged = memory_change_log_append(*journal, key, before, line.revision, request.remove); !logged)
            return write_failure(logged.error().message());
    }
    // The fact is archived while `live` still points at its text; if that fails, the deletion is
    // given up and the fact stays. A store without a file path skips this step.
    if (request.remove && live && archive)
        if (const std::optional<fs::path> file = memory_store_path(store))
            if (Result<void> archived = memory_archive_append(*file, *live, journal ? "dream" : "deleted"); !archived)
                return write_failure(archived.error().message());
    const uint32_t revision = line.revision;
    const bool remove = request.remove;
    if (Result<void> appended = memory_store_append(store, scope, std::span(&line, 1)); !appended)
        return write_failure(appended.error().message());
    if (remove)
        return {true, "deleted `" + std::string(key) + "` from the " + scope_word + " memory", revision, false};
    return {true, "remembered `" + std::string(key) + "` (" + scope_word + ", revision " + std::to_string(revision) + ")",
            revision, true};
}

void memory_store_notify(SessionMemory& memory)
{
    // The callback runs with callback_mutex held. It must not call this function again or lock
    // that mutex, since std::mutex is not recursive.
    const std::lock_guard guard(memory.callback_mutex);
    if (memory.memory_change_callback)
        memory.memory_change_callback();
}

} // namespace quarnel::agent
