// agent/run/attachment_passes.cpp: restoring dropped attachments and the description notices.
#include "agent/run/attachment_passes.h"

#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/run/turn_services.h"
#include "state/fs/text_file.h"
#include "state/hash/fnv.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <limits>

namespace quarnel::agent {

namespace {

// The fields both attachment kinds share.
struct AttachmentView {
    // The pointers lead into the block itself, so writing through them changes the message. A view
    // must not be used after its block has been moved or replaced.
    std::string* name;
    std::string* path;
    ai::AttachmentBytes* bytes;
    uint64_t* byte_size;
    // The hash and the kind are copies; changing them here leaves the block as it was.
    uint64_t content_hash;
    ai::AttachmentKind kind;
};

std::optional<AttachmentView> attachment_of(ai::ContentBlock& block)
{
    if (auto* image = std::get_if<ai::ImageBlock>(&block))
        return AttachmentView{&image->name, &image->path, &image->bytes, &image->byte_size, image->content_hash,
                              image->kind};
    if (auto* doc = std::get_if<ai::DocumentBlock>(&block))
        return AttachmentView{&doc->name, &doc->path, &doc->bytes, &doc->byte_size, doc->content_hash, doc->kind};
    return std::nullopt;
}

std::string_view reread_reason(RereadFailure failure)
{
    switch (failure) {
    case RereadFailure::NoSuchFile:
        return TEXT_NO_SUCH_FILE;
    case RereadFailure::Changed:
    case RereadFailure::ChangedSize:
        return TEXT_FILE_CHANGED;
    case RereadFailure::Unreadable:
        return TEXT_FILE_UNREADABLE;
    }
    // Reached only by a value outside the enumerators, since the switch covers each of them.
    return TEXT_FILE_UNREADABLE;
}

std::string notice(std::string_view english_template, std::initializer_list<std::string_view> values)
{
    return state::translate_filled(english_template, values);
}

} // namespace

std::expected<ai::AttachmentBytes, RereadFailure> attachment_reread(const std::string& path, uint64_t size)
{
    // One byte more than recorded is read, so a file that grew is seen as changed.
    auto read = state::read_text_file(path, static_cast<size_t>(size));
    if (!read) {
        switch (read.error().kind()) {
        case ErrorKind::NotFound:
            return std::unexpected(RereadFailure::NoSuchFile);
        // Invalid is reported as a size change and not as unreadable, so the person is told that
        // the file has changed.
        case ErrorKind::Invalid:
            return std::unexpected(RereadFailure::ChangedSize);
        case ErrorKind::Io:
        case ErrorKind::AlreadyExists:
        case ErrorKind::PermissionDenied:
        case ErrorKind::TimedOut:
        case ErrorKind::Cancelled:
        case ErrorKind::NotAvailable:
            return std::unexpected(RereadFailure::Unreadable);
        }
        return std::unexpected(RereadFailure::Unreadable);
    }
    // A file that shrank reads without an error, so the length is compared as well: 100 bytes
    // recorded and 60 found is a size change. An edit that keeps the size is not noticed here;
    // attachment_restore_pass finds it by the hash.
    if (read->size() != size)
        return std::unexpected(RereadFailure::ChangedSize);
    return std::make_shared<const std::string>(std::move(*read));
}

void attachment_restore_pass(AgentState& agent)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    // One budget covers both the attachments that still hold their bytes and those read back.
    uint64_t budget = RESTORE_BUDGET;
    std::vector<std::string> notices; // newest first
    std::vector<std::string> over_limit;
    // Run once after a resume: the messages are edited where their bytes come back.
    std::vector<ai::ChatMessage>& messages = agent.history.edit_all();
    // Messages and the blocks within them are both walked backwards, so the newest attachments get
    // the budget first.
    for (auto message = messages.rbegin(); message != messages.rend(); ++message)
        for (auto block = message->blocks.rbegin(); block != message->blocks.rend(); ++block) {
            std::optional<AttachmentView> a = attachment_of(*block);
            if (!a)
                continue;
            if (*a->bytes) {
                // The subtraction is capped at what is left, since the unsigned budget would
                // otherwise wrap to a huge value. A held attachment of 9,000,000 bytes leaves
                // 3,582,912.
                budget -= std::min<uint64_t>(budget, (*a->bytes)->size());
                continue;
            }
            std::string_view reason;
            // The order of the tests picks the reason: a zero hash is reported as not taken before
            // the path or the budget is looked at.
            if (a->content_hash == 0)
                reason = TEXT_NOT_TAKEN;
            else if (a->path->empty())
                reason = TEXT_FROM_STDIN;
            else if (*a->byte_size > budget) {
                // The recorded size is checked before the file is opened, so an attachment over
                // the limit costs no read. The walk goes on: with 3,582,912 left, one of 4,000,000
                // lands here while an older one of 3,000,000 can still come back.
                over_limit.push_back(*a->name);
                continue;
            } else {
                auto bytes = attachment_reread(*a->path, *a->byte_size);
                if (!bytes)
                    reason = reread_reason(bytes.error());
                else if (state::fnv1a_64(**bytes) != a->content_hash)
                    reason = TEXT_FILE_CHANGED;
                else {
                    // The budget is charged before the move, which leaves nothing to take the size
                    // from.
                    budget -= std::min<uint64_t>(budget, (*bytes)->size());
                    *a->bytes = std::move(*bytes);
                    continue;
                }
            }
            notices.push_back(notice(TEXT_NOT_RESTORED, {*a->name, state::translate_message(state::lang_translates_now(), reason)}));
        }
    // The walk gathered the notices newest first; reversed, they follow the order of the
    // conversation, with the summary of those over the limit after them.
    std::reverse(notices.begin(), notices.end());
    // The amount is written out and not derived from RESTORE_BUDGET, so the two have to be changed
    // together.
    const std::string limit = state::fill_placeholders("{} {}", {"12", "MB"});
    if (over_limit.size() == 1)
        notices.push_back(notice(TEXT_OVER_LIMIT_ONE, {over_limit.front(), limit}));
    else if (over_limit.size() > 1)
        notices.push_back(notice(TEXT_OVER_LIMIT_MANY, {std::to_string(over_limit.size()), limit}));
    run.pending_notices.insert(run.pending_notices.end(), std::make_move_iterator(notices.begin()),
                               std::make_move_iterator(notices.end()));
    run.restore_attachments = false;
}

void attachment_description_pass(AgentState& agent, ai::WireDialect dialect)
{
    LoopRunState& run = agent_turn_scratch(agent).run;
    // Stands in when the run has no services of its own; it must live as long as the reference to
    // it, which is until the function ends.
    TurnServices fallback;
    TurnServices& services = run.turn_services ? *run.turn_services : fallback;
    const std::string_view provider = account_provider(agent.account_text);
    // Read without a change: only a message whose attachment loses its bytes is changed, so the
    // next request still knows the others as the previous one wrote them. Only the attachments that
    // hold bytes are visited, as the kept scan knows them.
    AttachmentScan& scan = run.scans.descriptions;
    attachment_scan_refresh(agent.history, scan);
    const ConversationHistory& read = agent.history;
    // No message has this index, so nothing is passed over at the start.
    size_t passed_message = std::numeric_limits<size_t>::max();
    for (const AttachmentAt& at : scan.at) {
        const size_t m = at.message;
        if (m == passed_message)
            continue;
        const bool newest = m + 1 == read.size();
        const ai::ContentBlock& block = read[m].blocks[at.block];
        const auto* image = std::get_if<ai::ImageBlock>(&block);
        const auto* document = std::get_if<ai::DocumentBlock>(&block);
        const ai::AttachmentBytes* bytes = image ? &image->bytes : document ? &document->bytes : nullptr;
        // A scan entry alone is not enough: the block must still be an attachment that holds its
        // bytes.
        if (!bytes || !*bytes)
            continue;
        // Without the tool side's check every attachment goes as it is, as the writers send it.
        auto reason = services.attachment_send_check(agent.model, provider, run.keep_attachments, dialect,
                                                     image ? image->kind : document->kind);
        // A missing answer and an answer without a reason are treated alike: no notice, and the
        // bytes stay.
        if (!reason || !*reason)
            continue;
        std::string text = notice(TEXT_SENT_AS_DESCRIPTION, {**reason, image ? image->name : document->name});
        // Here the bytes are dropped for good, so later passes have nothing to check for this
        // attachment and the notice comes once.
        if (!run.keep_attachments) {
            if (std::optional<AttachmentView> a = attachment_of(agent.history[m].blocks[at.block]))
                a->bytes->reset();
            run.pending_notices.push_back(std::move(text));
            continue;
        }
        // With the bytes kept, the same attachment turns up on later passes too. In a history of 5
        // messages one in the last is announced, while one in the third is announced only if the
        // dialect differs from the previous one.
        if (!newest && dialect == run.previous_dialect) {
            // The message's remaining attachments are then skipped without asking the send check.
            passed_message = m;
            continue;
        }
        run.pending_notices.push_back(std::move(text));
    }
    // Comes after the loop, so the kept scan is handed over with the dropped bytes already gone
    // from the history.
    attachment_scan_keep(agent.history, scan, HistoryReader::AttachmentDescriptions);
}

} // namespace quarnel::agent
