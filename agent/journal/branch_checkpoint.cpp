#include "agent/journal/branch_checkpoint.h"

#include "agent/context/history_fold.h"
#include "agent/context/history_size.h"
#include "agent/journal/records/sealed_record.h"
#include "agent/memory/recall/recall_state.h"
#include "agent/update/build_stamp.h"
#include "platform/file_stat.h"
#include "platform/large_pages.h"
#include "platform/thread_start.h"
#include "state/hash/xxh64.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <variant>

namespace quarnel::agent {

namespace {

// The file: the magic (its format's version in its last byte), the hash of the body that follows,
// the body (the mark, the cleared texts' length and hash, then the branch), and last the texts of
// the results the branch's recorded folds clear, hashed apart: a resume that reads those results
// as cleared neither reads nor checks them. Numbers little-endian, texts as a u32 length and
// their bytes (a cleared text as its place among the cleared texts and its length). The
// messages' bytes come with their length and where every slice's first message begins, so that
// slices of them can be read side by side.
constexpr std::string_view BC_MAGIC = "QRNLCKPB";
constexpr size_t BC_BODY_AT = 16;
// The mark's bytes, then the cleared texts' length and hash.
constexpr size_t BC_MARK_BYTES = 8 + 4 + 4 + 4 + 1 + 8 + 8 + 4;
constexpr size_t BC_CLEARED_AT = BC_BODY_AT + BC_MARK_BYTES;
constexpr size_t BC_SLICE_MESSAGES = BRANCH_CHECKPOINT_SLICE_MESSAGES;
// Threads reading slices, the calling one among them, leaving a processor to the thread that
// checks a large checkpoint's hash meanwhile.
constexpr size_t BC_SPREAD_THREADS_MAX = 4;
// A slice's reader goes a few calls deep only.
constexpr size_t BC_SPREAD_STACK = 128u << 10;

class BcOut {
public:
    std::string bytes;
    bool fits = true; // false once a text is too long for its length field

    void u8(uint8_t v) { bytes.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) { raw(&v, sizeof v); }
    void u64(uint64_t v) { raw(&v, sizeof v); }
    void flag(bool v) { u8(v ? 1 : 0); }
    void text(std::string_view v)
    {
        if (v.size() > std::numeric_limits<uint32_t>::max()) {
            fits = false;
            return;
        }
        u32(static_cast<uint32_t>(v.size()));
        bytes.append(v);
    }
    void opt_text(const std::optional<std::string>& v)
    {
        flag(v.has_value());
        if (v)
            text(*v);
    }
    void texts(const std::vector<std::string>& v)
    {
        count(v.size());
        for (const std::string& t : v)
            text(t);
    }
    void count(size_t n)
    {
        if (n > std::numeric_limits<uint32_t>::max())
            fits = false;
        u32(static_cast<uint32_t>(n));
    }

private:
    void raw(const void* v, size_t n)
    {
        static_assert(std::endian::native == std::endian::little);
        bytes.append(static_cast<const char*>(v), n);
    }
};

// Reads what BcOut wrote; every read past the end or out of range leaves it failed.
class BcIn {
public:
    explicit BcIn(std::string_view bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    bool at_end() const { return m_at == m_bytes.size(); }

    uint8_t u8() { return take<uint8_t>(); }
    uint32_t u32() { return take<uint32_t>(); }
    uint64_t u64() { return take<uint64_t>(); }
    bool flag()
    {
        const uint8_t v = u8();
        if (v > 1)
            m_ok = false;
        return v == 1;
    }
    // A byte that must be at most `max`.
    uint8_t small(uint8_t max)
    {
        const uint8_t v = u8();
        if (v > max)
            m_ok = false;
        return v;
    }
    std::string text()
    {
        std::string v;
        text_into(v);
        return v;
    }
    // The next text into `into`, which is empty: made at its size, not moved there after.
    void text_into(std::string& into)
    {
        const uint32_t n = u32();
        if (!m_ok || n > m_bytes.size() - m_at) {
            m_ok = false;
            return;
        }
        const char* const from = m_bytes.data() + m_at;
        into.resize_and_overwrite(n, [from, n](char* to, size_t) {
            std::memcpy(to, from, n);
            return size_t{n};
        });
        m_at += n;
    }
    // The next text as it stands in the bytes.
    std::string_view text_view() { return bytes(u32()); }
    void skip_text()
    {
        const uint32_t n = u32();
        if (!m_ok || n > m_bytes.size() - m_at) {
            m_ok = false;
            return;
        }
        m_at += n;
    }
    // The next `n` bytes as they stand.
    std::string_view bytes(uint64_t n)
    {
        if (!m_ok || n > m_bytes.size() - m_at) {
            m_ok = false;
            return {};
        }
        const std::string_view v = m_bytes.substr(m_at, static_cast<size_t>(n));
        m_at += static_cast<size_t>(n);
        return v;
    }
    std::optional<std::string> opt_text()
    {
        if (!flag())
            return std::nullopt;
        return text();
    }
    // A count of items that each take at least `least` bytes: never more than the bytes left hold.
    size_t count(size_t least = 1)
    {
        const uint32_t n = u32();
        if (!m_ok || n > (m_bytes.size() - m_at) / least) {
            m_ok = false;
            return 0;
        }
        return n;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> v(count(4));
        for (std::string& t : v)
            t = text();
        return v;
    }

private:
    template <class T>
    T take()
    {
        T v{};
        if (!m_ok || sizeof v > m_bytes.size() - m_at) {
            m_ok = false;
            return v;
        }
        std::memcpy(&v, m_bytes.data() + m_at, sizeof v);
        m_at += sizeof v;
        return v;
    }

    std::string_view m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

void bc_entry_put(BcOut& out, const TreeIndexEntry& entry)
{
    out.u64(entry.offset);
    out.u32(entry.id);
    out.u32(entry.parent);
    out.u32(entry.length);
    out.u8(static_cast<uint8_t>(entry.kind));
}

TreeIndexEntry bc_entry_get(BcIn& in)
{
    TreeIndexEntry entry;
    entry.offset = in.u64();
    entry.id = in.u32();
    entry.parent = in.u32();
    entry.length = in.u32();
    entry.kind = static_cast<TreeKind>(in.u8());
    return entry;
}

// A result's flags byte: an error, and cleared by the branch's recorded folds.
constexpr uint8_t BC_RESULT_ERROR = 1;
constexpr uint8_t BC_RESULT_FOLDS_CLEAR = 2;

// What the branch's recorded folds clear when they are replayed on it: the results below their
// bound long enough to be cleared, but those of task calls, which folds leave alone. A result that
// names a memory fact is not marked: the session's recall lists are checked against it before
// the folds are replayed.
struct BcFoldClearing {
    size_t bound = 0;
    std::unordered_set<std::string> task_ids;

    explicit BcFoldClearing(const ReplayedBranch& branch) : bound(branch_checkpoint_cleared_bound(branch))
    {
        if (bound == 0)
            return;
        std::vector<std::string> ids = task_call_ids(branch.messages);
        task_ids.insert(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
    }
    bool clears(const ai::ToolResultBlock& result, size_t message) const
    {
        return message < bound && result.content.size() >= FOLD_CLEAR_FROM_BYTES &&
               !task_ids.contains(result.tool_use_id) && !recall_result_names_facts(result);
    }
};

// The texts of the results the branch's recorded folds clear, in the order the body names them,
// and the bytes they take once written after it.
struct BcClearedTexts {
    std::vector<std::string_view> texts;
    uint64_t bytes = 0;
};

// Attachment bytes are never part of a record: a block holding them is not kept. `cleared`, when
// given, takes the text of a result the branch's recorded folds clear; the body keeps its place.
bool bc_block_put(BcOut& out, const ai::ContentBlock& block, BcClearedTexts* cleared)
{
    out.u8(static_cast<uint8_t>(block.index()));
    return std::visit(
        [&](const auto& b) {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, ai::TextBlock>) {
                out.text(b.text);
            } else if constexpr (std::is_same_v<B, ai::RawJsonBlock>) {
                out.text(b.provider);
                out.text(b.json);
                out.text(b.display_text);
            } else if constexpr (std::is_same_v<B, ai::ThinkingBlock>) {
                out.text(b.text);
                out.text(b.signature);
                out.text(b.provider);
            } else if constexpr (std::is_same_v<B, ai::ToolUseBlock>) {
                out.text(b.id);
                out.text(b.name);
                out.text(b.arguments);
                out.text(b.signature);
            } else if constexpr (std::is_same_v<B, ai::ToolResultBlock>) {
                out.text(b.tool_use_id);
                out.u8((b.is_error ? BC_RESULT_ERROR : 0) | (cleared ? BC_RESULT_FOLDS_CLEAR : 0));
                if (cleared) {
                    out.u64(cleared->bytes);
                    // Written after the body by BcOut::text (which also refuses one too long): its
                    // length, then its bytes.
                    cleared->bytes += sizeof(uint32_t) + b.content.size();
                    cleared->texts.push_back(b.content);
                } else
                    out.text(b.content);
            } else if constexpr (std::is_same_v<B, ai::ImageBlock>) {
                if (b.bytes)
                    return false;
                out.u8(static_cast<uint8_t>(b.kind));
                out.u32(b.width);
                out.u32(b.height);
                out.u64(b.byte_size);
                out.text(b.name);
                out.text(b.path);
                out.u64(b.content_hash);
            } else {
                static_assert(std::is_same_v<B, ai::DocumentBlock>);
                if (b.bytes)
                    return false;
                out.u8(static_cast<uint8_t>(b.kind));
                out.u32(b.pages);
                out.u64(b.byte_size);
                out.text(b.name);
                out.text(b.path);
                out.u64(b.content_hash);
            }
            return true;
        },
        block);
}

constexpr uint8_t BC_ATTACHMENT_KIND_MAX = static_cast<uint8_t>(ai::AttachmentKind::Other);

// What a slice reads its cleared results' texts from: the file's cleared texts, and the list the
// results read as cleared go to, with the message being read (none: they are read as recorded).
struct BcClearedInto {
    std::string_view texts;
    std::vector<ClearedResultAt>* list = nullptr;
    uint32_t message = 0;
};

// The next block, made in its place at the end of `blocks` (a long history's checkpoint holds tens of
// thousands: none is made elsewhere and moved there).
void bc_block_get(BcIn& in, std::vector<ai::ContentBlock>& blocks, BcClearedInto& cleared)
{
    switch (in.small(std::variant_size_v<ai::ContentBlock> - 1)) {
    case 0:
        in.text_into(std::get<ai::TextBlock>(blocks.emplace_back(std::in_place_type<ai::TextBlock>)).text);
        return;
    case 1: {
        auto& b = std::get<ai::RawJsonBlock>(blocks.emplace_back(std::in_place_type<ai::RawJsonBlock>));
        in.text_into(b.provider);
        in.text_into(b.json);
        in.text_into(b.display_text);
        return;
    }
    case 2: {
        auto& b = std::get<ai::ThinkingBlock>(blocks.emplace_back(std::in_place_type<ai::ThinkingBlock>));
        in.text_into(b.text);
        in.text_into(b.signature);
        in.text_into(b.provider);
        return;
    }
    case 3: {
        auto& b = std::get<ai::ToolUseBlock>(blocks.emplace_back(std::in_place_type<ai::ToolUseBlock>));
        in.text_into(b.id);
        in.text_into(b.name);
        in.text_into(b.arguments);
        in.text_into(b.signature);
        return;
    }
    case 4: {
        auto& b = std::get<ai::ToolResultBlock>(blocks.emplace_back(std::in_place_type<ai::ToolResultBlock>));
        in.text_into(b.tool_use_id);
        const uint8_t flags = in.small(BC_RESULT_ERROR | BC_RESULT_FOLDS_CLEAR);
        b.is_error = (flags & BC_RESULT_ERROR) != 0;
        if ((flags & BC_RESULT_FOLDS_CLEAR) == 0) {
            in.text_into(b.content);
            return;
        }
        BcIn texts(cleared.texts);
        (void)texts.bytes(in.u64()); // to its place
        const std::string_view text = texts.text_view();
        if (!texts.ok()) {
            in.fail();
            return;
        }
        if (cleared.list) {
            b.content = CLEARED_RESULT_TEXT;
            cleared.list->push_back({cleared.message, static_cast<uint32_t>(blocks.size() - 1), text});
        } else
            b.content.assign(text);
        return;
    }
    case 5: {
        auto& b = std::get<ai::ImageBlock>(blocks.emplace_back(std::in_place_type<ai::ImageBlock>));
        b.kind = static_cast<ai::AttachmentKind>(in.small(BC_ATTACHMENT_KIND_MAX));
        b.width = in.u32();
        b.height = in.u32();
        b.byte_size = in.u64();
        in.text_into(b.name);
        in.text_into(b.path);
        b.content_hash = in.u64();
        return;
    }
    default: {
        auto& b = std::get<ai::DocumentBlock>(blocks.emplace_back(std::in_place_type<ai::DocumentBlock>));
        b.kind = static_cast<ai::AttachmentKind>(in.small(BC_ATTACHMENT_KIND_MAX));
        b.pages = in.u32();
        b.byte_size = in.u64();
        in.text_into(b.name);
        in.text_into(b.path);
        b.content_hash = in.u64();
        return;
    }
    }
}

bool bc_state_put(BcOut& out, const ReplayedState& s)
{
    out.opt_text(s.summary);
    out.flag(s.model.has_value());
    if (s.model) {
        out.text(s.model->model);
        out.u8(static_cast<uint8_t>(s.model->effort));
        out.text(s.model->composite);
    }
    out.opt_text(s.persona);
    out.count(s.state_values.size());
    for (const auto& [kind, value] : s.state_values) {
        out.u8(static_cast<uint8_t>(kind));
        out.text(value);
    }
    out.flag(s.outline.has_value());
    if (s.outline) {
        out.flag(s.outline->index_tools);
        out.flag(s.outline->tools.has_value());
        if (s.outline->tools)
            out.texts(*s.outline->tools);
    }
    out.opt_text(s.tail);
    out.count(s.commits.size());
    for (const AnchoredCommit& c : s.commits) {
        out.u64(c.anchor);
        out.text(c.sha);
        out.text(c.subject);
        out.texts(c.files);
    }
    out.count(s.anchored.size());
    // Their bytes' length first: a resume keeps them as they are until they are looked at.
    const size_t length_at = out.bytes.size();
    out.u64(0);
    for (const AnchoredRecord& a : s.anchored) {
        // The replay anchors only signed records, whose body is their value.
        const auto* value = std::get_if<StateRecord>(&a.record.body);
        if (!value || a.record.kind != SessionRecordKind::Signed)
            return false;
        out.u64(a.anchor);
        out.u32(a.record.id);
        out.flag(a.record.parent.has_value());
        out.u32(a.record.parent.value_or(0));
        out.u64(a.record.time);
        out.flag(a.record.continues);
        out.text(value->value);
    }
    const uint64_t length = out.bytes.size() - length_at - sizeof(uint64_t);
    std::memcpy(out.bytes.data() + length_at, &length, sizeof length);
    out.count(s.offers.size());
    for (const OfferEntry& o : s.offers) {
        out.texts(o.prompts);
        out.u64(o.anchor);
        out.flag(o.answer.has_value());
        if (o.answer) {
            out.u8(static_cast<uint8_t>(o.answer->form));
            out.u8(o.answer->n);
            out.flag(o.answer->edited);
        }
    }
    out.count(s.lean_results.size());
    for (const AnchoredLean& l : s.lean_results) {
        out.u64(l.anchor);
        out.text(l.record.source);
        out.texts(l.record.axioms);
        out.text(l.record.summary);
        out.u64(l.record.elapsed_us);
        out.u32(l.record.ok);
        out.u32(l.record.sorry);
        out.u32(l.record.custom_axiom);
        out.u32(l.record.fail);
        out.u8(static_cast<uint8_t>(l.record.origin));
    }
    return true;
}

// The signed records as bc_state_put wrote them. Whether `count` of them fill the bytes exactly:
// read as bc_anchored_read reads them, their texts passed over.
bool bc_anchored_whole(std::string_view bytes, size_t count)
{
    BcIn in(bytes);
    for (size_t n = 0; n < count && in.ok(); ++n) {
        (void)in.u64();
        (void)in.u32();
        (void)in.flag();
        (void)in.u32();
        (void)in.u64();
        (void)in.flag();
        in.skip_text();
    }
    return in.ok() && in.at_end();
}

void bc_anchored_read(std::string_view bytes, size_t count, std::vector<AnchoredRecord>& into)
{
    BcIn in(bytes);
    for (size_t n = 0; n < count && in.ok(); ++n) {
        AnchoredRecord& a = into.emplace_back();
        a.anchor = in.u64();
        a.record.id = in.u32();
        const bool has_parent = in.flag();
        const uint32_t parent = in.u32();
        if (has_parent)
            a.record.parent = parent;
        a.record.time = in.u64();
        a.record.continues = in.flag();
        a.record.kind = SessionRecordKind::Signed;
        a.record.body = StateRecord{in.text()};
    }
}

void bc_state_get(BcIn& in, ReplayedState& s, std::shared_ptr<const void>& keeper)
{
    s.summary = in.opt_text();
    if (in.flag()) {
        ModelRecord model;
        model.model = in.text();
        model.effort = static_cast<ai::EffortLevel>(in.small(static_cast<uint8_t>(ai::EffortLevel::Max)));
        model.composite = in.text();
        s.model = std::move(model);
    }
    s.persona = in.opt_text();
    for (size_t n = in.count(5); n > 0 && in.ok(); --n) {
        const auto kind = static_cast<SessionRecordKind>(in.small(SESSION_RECORD_KIND_COUNT - 1));
        s.state_values[kind] = in.text();
    }
    if (in.flag()) {
        OutlineRecord outline;
        outline.index_tools = in.flag();
        if (in.flag())
            outline.tools = in.texts();
        s.outline = std::move(outline);
    }
    s.tail = in.opt_text();
    s.commits.resize(in.count(20));
    for (AnchoredCommit& c : s.commits) {
        c.anchor = in.u64();
        c.sha = in.text();
        c.subject = in.text();
        c.files = in.texts();
    }
    const size_t anchored = in.count(26);
    const std::string_view records = in.bytes(in.u64());
    if (in.ok() && bc_anchored_whole(records, anchored)) {
        if (keeper)
            s.anchored.defer(std::move(keeper), records, anchored, bc_anchored_read);
        else
            s.anchored.defer(std::string(records), anchored, bc_anchored_read);
    } else
        in.fail();
    s.offers.resize(in.count(13));
    for (OfferEntry& o : s.offers) {
        o.prompts = in.texts();
        o.anchor = in.u64();
        if (in.flag()) {
            OfferPick pick;
            pick.form = static_cast<PickForm>(in.small(static_cast<uint8_t>(PickForm::Dismissed)));
            pick.n = in.u8();
            pick.edited = in.flag();
            o.answer = pick;
        }
    }
    s.lean_results.resize(in.count(45));
    for (AnchoredLean& l : s.lean_results) {
        l.anchor = in.u64();
        l.record.source = in.text();
        l.record.axioms = in.texts();
        l.record.summary = in.text();
        l.record.elapsed_us = in.u64();
        l.record.ok = in.u32();
        l.record.sorry = in.u32();
        l.record.custom_axiom = in.u32();
        l.record.fail = in.u32();
        l.record.origin = static_cast<LeanOrigin>(in.small(static_cast<uint8_t>(LeanOrigin::Audit)));
    }
}

// The facts are tied to the build that read them and to the form of their detectors.
uint64_t bc_facts_stamp()
{
    static const uint64_t stamp =
        state::xxh64_of(std::string_view(own_stamp_image(), own_stamp_image_size())) ^ HISTORY_FACTS_FORM;
    return stamp;
}

void bc_facts_put(BcOut& out, const ReplayedBranch& branch)
{
    out.u64(bc_facts_stamp());
    out.flag(branch.facts.has_value());
    if (!branch.facts)
        return;
    const HistoryFacts& f = *branch.facts;
    out.u32(branch.facts_upto);
    out.flag(f.ssh);
    out.flag(f.gh);
    out.flag(f.json_query);
    out.flag(f.linear);
    out.u8(f.lean ? (*f.lean ? 2 : 1) : 0);
    out.text(f.goal);
    out.flag(f.fold_note);
    out.flag(f.counts.has_value());
    if (f.counts) {
        out.u64(f.counts->messages);
        out.u64(f.counts->person_words);
        out.flag(f.counts->first_person);
        out.u64(f.counts->person_turns);
        out.flag(f.counts->bytes);
        out.flag(f.counts->addresses);
        out.u64(f.counts->blank_texts);
        out.flag(f.counts->calls_to_repair);
        out.u64(f.counts->weight);
        out.u64(f.counts->results);
        out.u64(f.counts->body_bytes);
        out.count(f.counts->recalls.size());
        for (const RecalledItem& recall : f.counts->recalls) {
            out.text(recall.text);
            out.u8(recall.kind);
            out.u32(recall.value);
        }
    }
}

void bc_facts_get(BcIn& in, ReplayedBranch& branch)
{
    const bool same_build = in.u64() == bc_facts_stamp();
    if (!in.flag())
        return;
    const uint32_t upto = in.u32();
    HistoryFacts f;
    f.ssh = in.flag();
    f.gh = in.flag();
    f.json_query = in.flag();
    f.linear = in.flag();
    if (const uint8_t lean = in.small(2); lean != 0)
        f.lean = lean == 2;
    f.goal = in.text();
    f.fold_note = in.flag();
    if (in.flag()) {
        HistoryCounts& counts = f.counts.emplace();
        counts.messages = in.u64();
        counts.person_words = in.u64();
        counts.first_person = in.flag();
        counts.person_turns = in.u64();
        counts.bytes = in.flag();
        counts.addresses = in.flag();
        counts.blank_texts = in.u64();
        counts.calls_to_repair = in.flag();
        counts.weight = in.u64();
        counts.results = in.u64();
        counts.body_bytes = in.u64();
        counts.recalls.resize(in.count(9));
        for (RecalledItem& recall : counts.recalls) {
            recall.text = in.text();
            recall.kind = in.u8();
            recall.value = in.u32();
        }
    }
    if (same_build && upto <= branch.messages.size()) {
        branch.facts = f;
        branch.facts_upto = upto;
    }
}

void bc_message_get(BcIn& in, ai::ChatMessage& message, BcClearedInto& cleared)
{
    message.role = static_cast<ai::Role>(in.small(static_cast<uint8_t>(ai::Role::Assistant)));
    const size_t blocks = in.count(5);
    message.blocks.reserve(blocks);
    for (size_t b = 0; b < blocks && in.ok(); ++b)
        bc_block_get(in, message.blocks, cleared);
}

// Slice `slice` of the messages, read into its place: whether it reads and ends where the next
// begins. Its allocations are most of a long history's, and nothing may leave a slice's thread.
// `texts` are the file's cleared texts; `cleared`, when given, is the slice's own list of results
// read as cleared.
bool bc_slice_get(std::string_view bytes, std::span<const uint64_t> starts, size_t slice,
                  std::span<ai::ChatMessage> into, std::string_view texts,
                  std::vector<ClearedResultAt>* cleared) noexcept
{
    try {
        BcIn in(bytes.substr(starts[slice], starts[slice + 1] - starts[slice]));
        const size_t end = std::min(into.size(), (slice + 1) * BC_SLICE_MESSAGES);
        BcClearedInto clearing{texts, cleared};
        for (size_t m = slice * BC_SLICE_MESSAGES; m < end && in.ok(); ++m) {
            clearing.message = static_cast<uint32_t>(m);
            bc_message_get(in, into[m], clearing);
        }
        return in.ok() && in.at_end();
    } catch (...) {
        return false;
    }
}

// The messages, each slice filled in place; a long history's on several threads, whose
// allocations and first-touch page faults then come side by side (a helper's in large pages, as
// the calling thread's are under the reader's HeapRoom). `first` runs on the calling thread before
// it takes a slice: while the helpers it started are still getting under way; when it says the
// messages are not wanted, no more slices are read. `texts` are the file's cleared texts;
// `cleared`, when given, holds a list for each slice of the results it read as cleared. Whether
// every slice read.
bool bc_messages_get(std::string_view bytes, std::span<const uint64_t> starts, std::span<ai::ChatMessage> into,
                     const std::function<bool()>& first, std::string_view texts,
                     std::vector<std::vector<ClearedResultAt>>* cleared)
{
    const size_t slices = starts.size() - 1;
    size_t threads = 1;
    if (into.size() >= BRANCH_CHECKPOINT_SPREAD_FROM)
        threads = std::min({BC_SPREAD_THREADS_MAX, size_t{platform::processor_count()} - 1, slices});
    std::atomic<bool> failed{false};
    std::atomic<size_t> next{0};
    const auto read_slices = [&] {
        for (size_t slice = next.fetch_add(1); slice < slices && !failed.load(std::memory_order_relaxed);
             slice = next.fetch_add(1))
            if (!bc_slice_get(bytes, starts, slice, into, texts, cleared ? &(*cleared)[slice] : nullptr))
                failed.store(true, std::memory_order_relaxed);
    };
    if (threads < 2) {
        if (!first())
            return false;
        read_slices();
    } else {
        // Each thread takes the next slice left until none is; a helper the system refused leaves
        // its share to the others. A helper's heap is its own and fresh; the calling thread's is
        // left as it is (the main one's is under the reader's HeapRoom).
        const std::thread::id caller = std::this_thread::get_id();
        bool first_done = false; // the calling thread's alone
        platform::run_spread(threads, threads, BC_SPREAD_STACK, [&](size_t) {
            std::optional<platform::ThreadHeapRoom> room;
            if (std::this_thread::get_id() != caller) {
                room.emplace();
            } else if (!first_done) {
                first_done = true;
                if (!first())
                    failed.store(true, std::memory_order_relaxed);
            }
            read_slices();
        });
        // The helpers may have taken every turn of the spread.
        if (!first_done && !first())
            failed.store(true, std::memory_order_relaxed);
    }
    return !failed.load();
}

// The mark, read from the body's start.
BranchCheckpointMark bc_mark_get(BcIn& in)
{
    BranchCheckpointMark mark;
    mark.head = bc_entry_get(in);
    mark.line_hash = in.u64();
    mark.path_hash = in.u64();
    mark.path_count = in.u32();
    return mark;
}

} // namespace

std::filesystem::path branch_checkpoint_path(const std::filesystem::path& journal)
{
    return std::filesystem::path(journal.string() + ".ckpt");
}

uint64_t branch_checkpoint_line_hash(std::string_view line) { return state::xxh64_of(line); }

uint64_t branch_checkpoint_path_hash(std::span<const TreeIndexEntry* const> path)
{
    // A long branch has an entry for each of its records, checked at every resume: each entry's
    // fields become one word (each multiplied by an odd constant), and the words go round four
    // lanes, whose steps do not wait on each other as one chain's did (a fifth of its time over
    // 30,000 entries). Every step is one-to-one in its word and in its lane, so a change to one
    // field of one entry always changes the hash.
    constexpr uint64_t K1 = 0x9E3779B185EBCA87ULL;
    constexpr uint64_t K2 = 0xC2B2AE3D27D4EB4FULL;
    constexpr uint64_t K3 = 0x165667B19E3779F9ULL;
    constexpr uint64_t K4 = 0x85EBCA77C2B2AE63ULL;
    const auto word = [](const TreeIndexEntry& entry) {
        return entry.offset * K1 ^ (uint64_t{entry.id} | (uint64_t{entry.parent} << 32)) * K2 ^
               (uint64_t{entry.length} | (uint64_t{static_cast<uint8_t>(entry.kind)} << 32)) * K3;
    };
    const auto mix = [](uint64_t lane, uint64_t value) { return std::rotl(lane ^ value, 31) * K4; };
    uint64_t lanes[4] = {path.size(), K1, K2, K3};
    size_t i = 0;
    for (; i + 4 <= path.size(); i += 4)
        for (size_t lane = 0; lane < 4; ++lane)
            lanes[lane] = mix(lanes[lane], word(*path[i + lane]));
    for (; i < path.size(); ++i)
        lanes[0] = mix(lanes[0], word(*path[i]));
    return mix(mix(mix(lanes[0], lanes[1]), lanes[2]), lanes[3]);
}

size_t branch_checkpoint_cleared_bound(const ReplayedBranch& branch)
{
    const auto sealed = branch.state.state_values.find(SessionRecordKind::Sealed);
    if (sealed == branch.state.state_values.end() || branch.messages.empty())
        return 0;
    uint64_t top = 0;
    for (const uint64_t edge : sealed_edges_of(sealed->second))
        top = std::max(top, edge);
    return static_cast<size_t>(std::min<uint64_t>(top, branch.messages.size() - 1));
}

void branch_checkpoint_cleared_restore(ReplayedBranch& branch)
{
    for (const ClearedResultAt& at : branch.cleared)
        std::get<ai::ToolResultBlock>(branch.messages.at(at.message).blocks.at(at.block)).content.assign(at.text);
    branch.cleared = {};
    branch.cleared_keeper.reset();
}

std::optional<std::string> branch_checkpoint_encode(const BranchCheckpointMark& mark, const ReplayedBranch& branch)
{
    BcOut out;
    // The whole file in one buffer, the cleared texts after the body: a session of tool calls writes
    // megabytes of results, which a buffer grown as they come would copy again and again.
    size_t text_bytes = 0;
    for (const ai::ChatMessage& message : branch.messages)
        for (const ai::ContentBlock& block : message.blocks)
            text_bytes += block_text_bytes(block) + 16;
    out.bytes.reserve(BC_BODY_AT + 64 + text_bytes + branch.messages.size() * 8 +
                      branch.state.anchored.size() * 160);
    out.bytes.append(BC_MAGIC);
    out.u64(0); // the hash, once the rest is written
    bc_entry_put(out, mark.head);
    out.u64(mark.line_hash);
    out.u64(mark.path_hash);
    out.u32(mark.path_count);
    out.u64(0); // the cleared texts' length and hash, once they are written
    out.u64(0);
    out.u32(branch.broken_links);
    out.u64(branch.newest_time);
    out.u64(branch.last_answer_time);
    out.u64(branch.last_answer_input);
    out.flag(branch.summarized);
    out.count(branch.messages.size());
    // The messages' length and where each slice after the first begins, from the first message,
    // once they are written.
    const size_t index_at = out.bytes.size();
    const size_t slices = (branch.messages.size() + BC_SLICE_MESSAGES - 1) / BC_SLICE_MESSAGES;
    out.bytes.append(sizeof(uint64_t) * std::max<size_t>(slices, 1), '\0');
    const size_t messages_at = out.bytes.size();
    const BcFoldClearing clearing(branch);
    BcClearedTexts cleared;
    for (size_t m = 0; m < branch.messages.size(); ++m) {
        if (m % BC_SLICE_MESSAGES == 0 && m > 0) {
            const uint64_t start = out.bytes.size() - messages_at;
            std::memcpy(out.bytes.data() + index_at + sizeof start * (m / BC_SLICE_MESSAGES), &start, sizeof start);
        }
        const ai::ChatMessage& message = branch.messages[m];
        out.u8(static_cast<uint8_t>(message.role));
        out.count(message.blocks.size());
        for (const ai::ContentBlock& block : message.blocks) {
            const auto* result = std::get_if<ai::ToolResultBlock>(&block);
            if (!bc_block_put(out, block, result && clearing.clears(*result, m) ? &cleared : nullptr))
                return std::nullopt;
        }
    }
    const uint64_t messages_length = out.bytes.size() - messages_at;
    std::memcpy(out.bytes.data() + index_at, &messages_length, sizeof messages_length);
    if (!bc_state_put(out, branch.state))
        return std::nullopt;
    bc_facts_put(out, branch);
    const size_t body_end = out.bytes.size();
    for (const std::string_view text : cleared.texts)
        out.text(text);
    if (!out.fits)
        return std::nullopt;
    const std::string_view cleared_texts = std::string_view(out.bytes).substr(body_end);
    const uint64_t cleared_kept[2] = {cleared_texts.size(), state::xxh64_of(cleared_texts)};
    std::memcpy(out.bytes.data() + BC_CLEARED_AT, cleared_kept, sizeof cleared_kept);
    const uint64_t hash = state::xxh64_of(std::string_view(out.bytes).substr(BC_BODY_AT, body_end - BC_BODY_AT));
    std::memcpy(out.bytes.data() + BC_MAGIC.size(), &hash, sizeof hash);
    return std::move(out.bytes);
}

std::optional<BranchCheckpointHashed> branch_checkpoint_hashed(std::string_view bytes)
{
    if (bytes.size() < BC_CLEARED_AT + 16 || !bytes.starts_with(BC_MAGIC))
        return std::nullopt;
    uint64_t cleared = 0;
    std::memcpy(&cleared, bytes.data() + BC_CLEARED_AT, sizeof cleared);
    if (cleared > bytes.size() - BC_CLEARED_AT - 16)
        return std::nullopt;
    BranchCheckpointHashed hashed{bytes.substr(BC_BODY_AT, bytes.size() - BC_BODY_AT - cleared)};
    std::memcpy(&hashed.hash, bytes.data() + BC_MAGIC.size(), sizeof hashed.hash);
    hashed.cleared = bytes.substr(bytes.size() - cleared);
    std::memcpy(&hashed.cleared_hash, bytes.data() + BC_CLEARED_AT + 8, sizeof hashed.cleared_hash);
    return hashed;
}

bool branch_checkpoint_whole(std::string_view bytes)
{
    const std::optional<BranchCheckpointHashed> hashed = branch_checkpoint_hashed(bytes);
    return hashed && hashed->hash == state::xxh64_of(hashed->bytes) &&
           hashed->cleared_hash == state::xxh64_of(hashed->cleared);
}

bool branch_checkpoint_cleared_whole(std::string_view bytes)
{
    const std::optional<BranchCheckpointHashed> hashed = branch_checkpoint_hashed(bytes);
    return hashed && hashed->cleared_hash == state::xxh64_of(hashed->cleared);
}

std::optional<BranchCheckpointMark> branch_checkpoint_mark_read(std::string_view bytes)
{
    if (bytes.size() < BC_BODY_AT || !bytes.starts_with(BC_MAGIC))
        return std::nullopt;
    BcIn in(bytes.substr(BC_BODY_AT));
    const BranchCheckpointMark mark = bc_mark_get(in);
    if (!in.ok())
        return std::nullopt;
    return mark;
}

std::optional<BranchCheckpointMark> branch_checkpoint_mark_decode(std::string_view bytes)
{
    if (!branch_checkpoint_whole(bytes))
        return std::nullopt;
    return branch_checkpoint_mark_read(bytes);
}

std::optional<ReplayedBranch> branch_checkpoint_branch_decode(std::string_view bytes, std::shared_ptr<const void> keeper,
                                                              size_t later_records, const std::function<bool()>& meanwhile,
                                                              FoldClearedResults results)
{
    const std::optional<BranchCheckpointHashed> hashed = branch_checkpoint_hashed(bytes);
    if (!hashed)
        return std::nullopt;
    BcIn in(hashed->bytes);
    (void)bc_mark_get(in);
    (void)in.u64(); // the cleared texts' length and hash
    (void)in.u64();
    ReplayedBranch branch;
    branch.broken_links = in.u32();
    branch.newest_time = in.u64();
    branch.last_answer_time = in.u64();
    branch.last_answer_input = in.u64();
    branch.summarized = in.flag();
    const size_t messages = in.count(5);
    const uint64_t messages_length = in.u64();
    const size_t slices = (messages + BC_SLICE_MESSAGES - 1) / BC_SLICE_MESSAGES;
    std::vector<uint64_t> starts(slices + 1, 0);
    for (size_t n = 1; n < slices; ++n)
        starts[n] = in.u64();
    starts[slices] = messages_length;
    const std::string_view messages_bytes = in.bytes(messages_length);
    if (!in.ok() || !std::ranges::is_sorted(starts) || (slices == 0 && messages_length != 0))
        return std::nullopt;
    // Room for the records after its head, at most a message each, and the turns that go on
    // from the loaded session (untouched room costs no memory).
    branch.messages.reserve(messages + later_records + 64);
    branch.messages.resize(messages);
    // Results are read as cleared only while something holds the bytes their texts stay in.
    std::optional<std::vector<std::vector<ClearedResultAt>>> cleared;
    if (results == FoldClearedResults::Cleared && keeper) {
        cleared.emplace(slices);
        branch.cleared_keeper = keeper;
    }
    // The state and facts that follow the messages are read meanwhile, on this thread.
    const bool read = bc_messages_get(
        messages_bytes, starts, branch.messages,
        [&] {
            bc_state_get(in, branch.state, keeper);
            bc_facts_get(in, branch);
            return !meanwhile || meanwhile();
        },
        hashed->cleared, cleared ? &*cleared : nullptr);
    if (!read || !in.ok() || !in.at_end())
        return std::nullopt;
    if (cleared)
        for (std::vector<ClearedResultAt>& slice : *cleared)
            branch.cleared.insert(branch.cleared.end(), slice.begin(), slice.end());
    if (branch.cleared.empty())
        branch.cleared_keeper.reset();
    return branch;
}

} // namespace quarnel::agent
