/*
 * Renders one path through a journal's record tree as a Markdown or HTML document. session_export
 * finds the title, walks the records from the root to the chosen entry, joins the pieces of an
 * answer and hands each record to export_record, which writes through ExportDocument. Follow-up
 * offers and pair states are not written when met: they wait in ExportState until a later record
 * settles them or the end of the path flushes them. Record order therefore matters, and the same
 * state must be carried through the whole walk.
 */
#include "agent/journal/session_export.h"

#include "agent/journal/journal_line.h"
#include "agent/journal/record_reads.h"
#include "platform/file_read.h"
#include "agent/journal/records/lean_record.h"
#include "agent/journal/records/offer_records.h"
#include "agent/journal/records/pair_record.h"
#include "agent/journal/state_records.h"
#include "agent/turn_signature.h"
#include "ai/attachment_text.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

#include <map>
#include <optional>
#include <utility>

namespace quarnel::agent {

namespace {

// Embedded in the page so that the exported file needs no separate stylesheet. The class names
// must match those written by tool_box and attachment.
constexpr std::string_view EXPORT_STYLE =
    "<style>body{max-width:52rem;margin:2rem auto;padding:0 1rem;font:16px/1.5 system-ui,sans-serif}h2{margin-top:"
    "2rem;font-size:1rem;text-transform:uppercase;letter-spacing:.05em;color:#555}pre{background:#f5f5f5;padding:."
    "75rem;overflow-x:auto;white-space:pre-wrap}.tool{border-left:3px solid #ccc;padding-left:.75rem;color:#444}."
    "error{border-left-color:#c33}.attachment{color:#555;font-style:italic}</style>";

// Removes white space at the end only, keeping leading indentation. The both-sided trim returns a
// view into the same text, so its end marks where to cut: for "  ab \n" it is "ab", and the first
// four bytes are kept.
std::string_view trim_end(std::string_view text)
{
    const std::string_view both = text::trim_unicode_white_space(text);
    // Text of white space alone leaves no trimmed part to measure from, so it is answered before
    // the pointer arithmetic below.
    if (both.empty())
        return {};
    return text.substr(0, static_cast<size_t>(both.data() + both.size() - text.data()));
}

// Collects the output in one string and hides the choice of format from the rendering functions.
// Call head first and finish last. In HTML mode text arguments are escaped here, so callers pass
// plain text; escaping it beforehand would show the entities to the reader. In Markdown mode text
// is written as it stands.
class ExportDocument {
public:
    explicit ExportDocument(bool html) : m_html(html) {}

    void head(std::string_view title)
    {
        if (!m_html) {
            append("# ", title, "\n\n");
            return;
        }
        m_out += "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n<title>";
        html_escape_push(title, m_out);
        m_out += "</title>\n";
        m_out += EXPORT_STYLE;
        m_out += "\n<h1>";
        html_escape_push(title, m_out);
        m_out += "</h1>\n";
    }
    void heading(std::string_view text)
    {
        if (!m_html)
            return append("## ", text, "\n\n");
        m_out += "<h2>";
        html_escape_push(text, m_out);
        m_out += "</h2>\n";
    }
    void paragraph(std::string_view text)
    {
        if (!m_html)
            return append(trim_end(text), "\n\n", "");
        m_out += "<p>";
        html_escape_push(trim_end(text), m_out);
        m_out += "</p>\n";
    }
    void tool_box(std::string_view title, std::string_view body, bool error)
    {
        if (!m_html) {
            // The fence opened here is closed after the body, whose trailing white space is cut so
            // that the closing fence follows directly on its own line.
            append("## ", title, error ? " (error)\n\n```\n" : "\n\n```\n");
            return append(trim_end(body), "\n```\n\n", "");
        }
        m_out += error ? "<div class=\"tool error\"><h2>" : "<div class=\"tool\"><h2>";
        html_escape_push(title, m_out);
        if (error)
            html_escape_push(" (error)", m_out);
        m_out += "</h2>\n<pre>";
        html_escape_push(trim_end(body), m_out);
        m_out += "</pre></div>\n";
    }
    void attachment(std::string_view name, std::string_view description)
    {
        if (!m_html)
            return append("> attachment: ", std::string(name) + " (" + std::string(description) + ")", "\n\n");
        m_out += "<p class=\"attachment\">attachment: ";
        html_escape_push(name, m_out);
        m_out += " (";
        html_escape_push(description, m_out);
        m_out += ")</p>\n";
    }
    std::string finish()
    {
        if (m_html)
            m_out += "</html>\n";
        // The buffer is moved out, so the document is finished once and not written to afterwards.
        return std::move(m_out);
    }

private:
    void append(std::string_view a, std::string_view b, std::string_view c)
    {
        m_out += a;
        m_out += b;
        m_out += c;
    }

    bool m_html;
    std::string m_out;
};

// Writes a message block by block, in order. Text and attachment blocks get a heading with the
// speaker's label, while thinking and tool blocks carry headings of their own. Any role other than
// Assistant is labelled "User".
void export_message(const ai::ChatMessage& message, ExportDocument& doc)
{
    const std::string_view label = message.role == ai::Role::Assistant ? "Assistant" : "User";
    bool after_attachment = false;
    for (const ai::ContentBlock& block : message.blocks) {
        // A block directly after an attachment goes under the attachment's heading: an image
        // followed by text gives one "User" heading, not two. The flag is cleared for every block,
        // so with a tool call in between the text gets its heading again.
        const bool suppress = after_attachment;
        after_attachment = false;
        std::visit(
            [&](const auto& b) {
                using B = std::decay_t<decltype(b)>;
                if constexpr (std::is_same_v<B, ai::TextBlock> || std::is_same_v<B, ai::RawJsonBlock>) {
                    if (!suppress)
                        doc.heading(label);
                    // A raw JSON block is shown by its display text; the JSON itself is not
                    // exported.
                    if constexpr (std::is_same_v<B, ai::TextBlock>)
                        doc.paragraph(b.text);
                    else
                        doc.paragraph(b.display_text);
                } else if constexpr (std::is_same_v<B, ai::ThinkingBlock>) {
                    // A thinking block without text would leave a bare heading, so it is left out.
                    if (!b.text.empty()) {
                        doc.heading("Thinking");
                        doc.paragraph(b.text);
                    }
                } else if constexpr (std::is_same_v<B, ai::ToolUseBlock>) {
                    doc.tool_box("Call `" + b.name + "`", b.arguments, false);
                } else if constexpr (std::is_same_v<B, ai::ToolResultBlock>) {
                    doc.tool_box("Result", b.content, b.is_error);
                } else {
                    if (!suppress)
                        doc.heading(label);
                    std::string name;
                    // A name holding characters unfit for a terminal is cleaned first, as an
                    // exported Markdown file may well be printed in one.
                    if (text::text_is_terminal_safe(b.name))
                        name = b.name;
                    else
                        text::push_sanitized_text(b.name, name);
                    doc.attachment(name, ai::attachment_describe(block).value_or(""));
                    after_attachment = true;
                }
            },
            block);
    }
}

// What rendering carries from record to record: an offer not yet answered and a pair state not
// yet shown.
struct ExportState {
    std::optional<std::vector<std::string>> offer;
    std::optional<PairState> pair;
};

// Whether suggestion `number` (from 1) is among those the pick chose.
bool pick_marks(const std::optional<OfferPick>& pick, size_t number)
{
    if (!pick)
        return false;
    if (pick->form == PickForm::ChoseOne)
        return pick->n >= 1 && pick->n <= 8 && pick->n == number;
    // Bit 0 stands for suggestion 1, so n = 5 (binary 101) marks suggestions 1 and 3. The range
    // test comes first and keeps the shift between 0 and 7.
    if (pick->form == PickForm::ChoseSeveral)
        return number >= 1 && number <= 8 && (pick->n >> (number - 1)) & 1;
    return false;
}

// Lists every suggestion with a tick or a cross, preceded by a status line when there was no pick,
// an own prompt or a dismissal. A pick that chose suggestions gets no status line, as the ticks
// already tell.
std::string followups_outcome_text(const std::vector<std::string>& offer, const std::optional<OfferPick>& pick)
{
    std::string text;
    if (!pick)
        text += "unanswered\n";
    else if (pick->form == PickForm::Own)
        text += "own prompt\n";
    else if (pick->form == PickForm::Dismissed)
        text += "dismissed\n";
    // An edited pick shows its pencil once, after the last ticked suggestion. That one has to be
    // known before the lines are written: with 1 and 3 ticked, the pencil follows 3.
    size_t last_marked = 0;
    for (size_t i = 1; i <= offer.size(); ++i)
        if (pick_marks(pick, i))
            last_marked = i;
    for (size_t i = 1; i <= offer.size(); ++i) {
        const bool marked = pick_marks(pick, i);
        text += marked ? "\u2713 " : "\u2717 ";
        text += std::to_string(i);
        text += ' ';
        text += offer[i - 1];
        if (marked && pick->edited && i == last_marked)
            text += " \u270e";
        text += '\n';
    }
    // Each line ended with a newline; the last one is removed, and the test covers an empty offer
    // that produced no text.
    if (!text.empty())
        text.pop_back();
    return text;
}

// Closes the waiting offer with its outcome; an absent pick means unanswered. Clearing the offer
// keeps it from being written twice, and a pick with no offer waiting writes nothing.
void export_followups(ExportState& state, const std::optional<OfferPick>& pick, ExportDocument& doc)
{
    if (!state.offer)
        return;
    doc.heading("Follow-ups");
    doc.paragraph(followups_outcome_text(*state.offer, pick));
    state.offer.reset();
}

// The model's name up to its first "@", and of that the part after the last "/".
std::string_view pair_short_name(std::string_view model)
{
    // Without an "@", find returns npos and substr keeps the whole name. For "host/group/name@tag"
    // this leaves "host/group/name", and the next step gives "name".
    model = model.substr(0, model.find('@'));
    const size_t slash = model.rfind('/');
    return slash == std::string_view::npos ? model : model.substr(slash + 1);
}

// Builds the pair's text: a first line with both short names, the turn count and the phase, then
// one block per turn, separated by blank lines. A model turn may add its mid-turn questions and a
// bracket with edited files and checks.
std::string export_pair_text(const PairState& pair)
{
    std::string text = std::string(pair_short_name(pair.model_a)) + " \u2194 " + std::string(pair_short_name(pair.model_b)) +
                       " \u00b7 " + std::to_string(pair.turn) + "/" + std::to_string(pair.max_turns) + " (" +
                       std::string(pair_phase_word(pair.phase)) + ")";
    for (const PairTurn& turn : pair.turns) {
        text += "\n\n";
        if (const auto* human = std::get_if<PairHumanTurn>(&turn)) {
            text += "[Human]\n";
            text += text::trim_unicode_white_space(human->text);
            continue;
        }
        // std::get throws if the turn holds another alternative, so a third kind of turn would
        // need its own branch before this line.
        const PairModelTurn& model = std::get<PairModelTurn>(turn);
        text += model.side_b ? "[Partner B \u00b7 " : "[Partner A \u00b7 ";
        text += model.model;
        text += "]\n";
        text += text::trim_unicode_white_space(model.reply);
        if (!model.asks.empty()) {
            text += "\n[Mid-turn ask_partner Q&A:";
            for (const PairAsk& ask : model.asks) {
                text += "\n- Q: ";
                text += text::trim_unicode_white_space(ask.q);
                text += "\n  A: ";
                text += text::trim_unicode_white_space(ask.a);
            }
            text += "]";
        }
        // The bracket appears if either list has entries, and the bar only if both do, as in
        // "[edited: a, b | checks: c; d]".
        if (!model.edited.empty() || !model.checks.empty()) {
            text += "\n[";
            for (size_t i = 0; i < model.edited.size(); ++i)
                text += (i == 0 ? "edited: " : ", ") + model.edited[i];
            if (!model.edited.empty() && !model.checks.empty())
                text += " | ";
            for (size_t i = 0; i < model.checks.size(); ++i)
                text += (i == 0 ? "checks: " : "; ") + model.checks[i];
            text += "]";
        }
    }
    return std::string(trim_end(text));
}

// Writes the latest pair state and clears it, so that a later flush does not repeat it.
void export_pending_pair(ExportState& state, ExportDocument& doc)
{
    if (!state.pair)
        return;
    doc.heading("Pair");
    doc.paragraph(export_pair_text(*state.pair));
    state.pair.reset();
}

// Before a message or a summary: the pair state and the offer still waiting.
void export_pending(ExportState& state, ExportDocument& doc)
{
    export_pending_pair(state, doc);
    export_followups(state, std::nullopt, doc);
}

// Renders one record or stores it in the state. Messages and summaries first flush what is
// waiting, so that it appears before them; commit, signature and Lean records do not, so a waiting
// offer or pair comes after those.
void export_record(const SessionRecord& record, ExportState& state, ExportDocument& doc)
{
    if (const auto* message = std::get_if<ai::ChatMessage>(&record.body)) {
        export_pending(state, doc);
        export_message(*message, doc);
    } else if (const auto* summary = std::get_if<SummaryRecord>(&record.body)) {
        export_pending(state, doc);
        doc.heading("Summary");
        doc.paragraph(summary->text);
    } else if (const auto* compact = std::get_if<CompactSnapshot>(&record.body)) {
        // The snapshot's entries run through the same state, so an offer inside it can still be
        // answered by a pick that follows it.
        for (const SessionRecord& entry : compact->entries)
            export_record(entry, state, doc);
    } else if (auto commit = session_record_commit_read(record); commit && *commit) {
        doc.heading("Commit");
        doc.paragraph(commit_summary_line(**commit));
    } else if (auto signature = session_record_signature(record); signature && *signature) {
        doc.heading("Signed");
        doc.paragraph(turn_signature_format(**signature));
    } else if (auto lean = session_record_lean_read(record); lean && *lean) {
        const LeanCheckRecord& check = **lean;
        const std::string counts = lean_check_counts_text(check);
        doc.heading("Lean");
        doc.paragraph(check.source + ": " + counts);
    } else if (auto offer = offer_record_read(record); offer && *offer) {
        // A new offer closes the one before it as unanswered; without this the assignment would
        // overwrite it unseen.
        export_followups(state, std::nullopt, doc);
        state.offer = **offer;
    } else if (auto pick = pick_record_read(record); pick && *pick) {
        export_followups(state, **pick, doc);
    } else if (auto pair = pair_record_read(record); pair && *pair) {
        // A pair state only replaces the one held, so a run of updates is shown once, in its
        // latest form. A record that reads as no pair marks the end and writes what is held.
        if (**pair)
            state.pair = std::move(**pair);
        else
            export_pending_pair(state, doc);
    }
}

} // namespace

// Escapes in a single pass, so the "&" of an entity just written is not escaped again. Both quote
// characters are covered, which makes the result fit for quoted attribute values as well as
// element text. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
void html_escape_push(std::string_view text, std::string& out)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out.push_back(c);
        }
    }
}

Result<std::string> session_export(const std::filesystem::path& journal, std::optional<uint32_t> last, bool html)
{
    const TreeIndex index = QUARNEL_TRY(session_tree_index_open(journal));
    std::string title = "Session";
    for (const TreeIndexEntry& entry : index.entries) {
        // Parent 0 marks a root. Only the first root is read for the title, and "Session" stays if
        // its body is not a MetaRecord.
        if (entry.parent != 0)
            continue;
        const SessionRecord root = QUARNEL_TRY(session_journal_read_record(index, entry.id));
        if (const auto* meta = std::get_if<MetaRecord>(&root.body))
            title = "Session " + meta->cwd + " — " + meta->model;
        break;
    }
    ExportDocument doc(html);
    doc.head(title);

    // Without a chosen entry the last one in the index is the end of the path, so records on other
    // branches are not exported. An empty index leaves `last` unset, and the result holds just the
    // head and the closing.
    if (!last && !index.entries.empty())
        last = index.entries.back().id;
    ExportState state;
    if (last) {
        const std::vector<uint32_t> ids = session_tree_root_path(index.entries, *last);
        if (!ids.empty()) {
            // One open file and one buffer serve all the reads along the path.
            platform::Fd file = QUARNEL_TRY(platform::open_read_only(journal));
            std::string buffer;
            // An answer journaled in pieces as it was shown is exported as one message.
            std::optional<SessionRecord> answer;
            for (const uint32_t id : ids) {
                const TreeIndexEntry* entry = tree_index_find(index.entries, id);
                SessionRecord record =
                    QUARNEL_TRY(session_journal_read_record_at(file, journal, entry->offset, entry->length, buffer));
                auto* message = std::get_if<ai::ChatMessage>(&record.body);
                // A continuing message is merged into the held answer, so an answer stored as
                // three records gets its heading logic run once, over all its blocks.
                if (answer && record.continues && message) {
                    message_record_continue(std::get<ai::ChatMessage>(answer->body), *message);
                    continue;
                }
                // Whatever does not continue the answer ends it. It is written before the current
                // record to keep the journal's order, and the exchange leaves `answer` empty for
                // the next one.
                if (answer)
                    export_record(*std::exchange(answer, std::nullopt), state, doc);
                // An assistant message is held back instead of written, because only the next
                // record shows whether more of it follows.
                if (message && message->role == ai::Role::Assistant)
                    answer = std::move(record);
                else
                    export_record(record, state, doc);
            }
            // An answer at the end of the path has no following record to release it.
            if (answer)
                export_record(*answer, state, doc);
        }
    }
    // A pair or an offer still waiting after the last record would otherwise be missing from the
    // document.
    export_pending(state, doc);
    return doc.finish();
}

} // namespace quarnel::agent
