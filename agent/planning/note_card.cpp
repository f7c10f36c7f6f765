// agent/planning/note_card.cpp: the note card's prompt, request and answer reading.
#include "agent/planning/note_card.h"

#include "agent/planning/prompt_blocks.h"
#include "agent/sessions/catalog_text.h"
#include "ai/secrets.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/terminal_safe.h"

namespace quarnel::agent {

// The labels and layout asked for here are what note_card_answer_parse reads: lines opening with
// "TITLE:" and "BRIEF:", a blank line, then the body. Rename a label here alone and its line falls
// into the body instead. "<work>" is likewise the tag note_card_prompt_write puts around the
// material. The 72 and 140 character lengths are only asked of the model; the parser does not cut
// to them.
const std::string_view NOTE_CARD_SYSTEM_PROMPT =
    "You distill coding work into a scannable, human-readable card for the drovik notes sidebar. Obey "
    "any explicit `Language:` line in `<work>` strictly for TITLE, BRIEF, callout labels, headings, "
    "and prose; otherwise write in the conversation's language. Obey `Theme: light` or `Theme: dark` "
    "when picking colors for any inline SVG (high contrast on that background; never hardcode dark "
    "boxes on light theme or light ink on transparent backgrounds). Format strictly as:\n"
    "TITLE: <concise outcome headline, <= 72 chars, no trailing period>\n"
    "BRIEF: <1-sentence takeaway distinct from TITLE, <= 140 chars>\n"
    "\n"
    "<Markdown body — concise (~2-4 KiB) for routine turns, up to 128 KiB for detailed tables, code "
    "blocks, or diagrams>\n"
    "\n"
    "Card anatomy (apply to every card):\n"
    "- Open with a 1-line verdict callout (`> **Outcome:** …` / `> **Итог:** …`, or the label "
    "matching the template).\n"
    "- Follow `Kind:` if given in `<work>`, else pick the clearest of the 5 templates:\n"
    "  - `summary`: verdict callout, compact changes/files table or bullets, verification checks (pass/fail), Next step / risks.\n"
    "  - `decision`: decision callout, Context, compact Options/Trade-offs table, Why this choice, Risks.\n"
    "  - `plan`: goal callout, numbered Steps/Milestones, Dependencies, Done criteria.\n"
    "  - `incident`: status callout, Symptom, Root cause, Fix, Verification.\n"
    "  - `reference`: takeaway callout, compact reference table or architecture sketch, key pointers.\n"
    "- Respect `Focus:` if provided in `<work>` by centering the card on that angle.\n"
    "- Never repeat TITLE in BRIEF, never dump raw logs or walls of prose, never include "
    "secrets/tokens/keys.\n"
    "- Draw what has a shape. Numbers, before/after, shares, steps: a ```chart fence, first line "
    "`bar|progress|compare|timeline TITLE`, then up to 8 rows: `label | 12` (bar), `label | 3/5` or "
    "`label | 40%` (progress), `label | before | after` (compare), `label | note | "
    "done|now|todo|fail` (timeline). The code draws it in the card's theme; do not repeat its numbers "
    "in a table.\n"
    "- Flow, sequence, state transitions, a breakdown: a ```mermaid diagram (<= 32 KiB) of one of the "
    "four kinds drovik draws: flowchart, sequenceDiagram, stateDiagram-v2, pie. Any other kind shows "
    "as code.\n"
    "- A turn with no numbers, steps or flow gets no picture. Never chart what a `strip:` line in "
    "`<work>` says the code draws.\n"
    "- Hand-written inline SVG `![alt](data:image/svg+xml;utf8,...)` or base64 (<= 64 KiB decoded, a "
    "viewBox, colors for the `Theme:`, no <script>, no <foreignObject>, no external href/url) is for "
    "a sketch that no chart or diagram makes.\n"
    "- Reply ONLY with TITLE, BRIEF, blank line, and the Markdown body. No preamble or outer fence.";

namespace {

// In bytes, applied to the trimmed work text before redaction and escaping, so the block that is
// sent can differ from this length.
constexpr size_t NOTE_CARD_WORK_MAX = 8192;
constexpr SideChannelLimits NOTE_CARD_LIMITS{4096, 2048, 20};

// Tells whether a quotation mark starts at byte `at` and, only on success, sets `length` to its
// size: 1 for the ASCII marks, 2 for a guillemet in UTF-8. On failure `length` keeps its old
// value, so callers read it only after a true result.
bool card_quote_char(std::string_view text, size_t at, size_t& length)
{
    for (std::string_view mark : {std::string_view("\""), std::string_view("'"), std::string_view("\u00AB"),
                                  std::string_view("\u00BB")}) {
        if (text.substr(at).starts_with(mark)) {
            length = mark.size();
            return true;
        }
    }
    return false;
}

// The text trimmed, stripped at both ends of any run of quotation marks and guillemets, trimmed.
std::string card_header_value(std::string_view text)
{
    text = prompt_trimmed(text);
    size_t length = 0;
    while (!text.empty() && card_quote_char(text, 0, length))
        text.remove_prefix(length);
    // The end is harder than the front because the mark's size is not known beforehand: each round
    // tries the last byte, then the last two, and goes on until neither is a mark. For «"Parser
    // fixed"» the front loop drops 2 bytes and 1 byte, this one drops 2 and then 1, leaving Parser
    // fixed.
    bool stripped = true;
    while (!text.empty() && stripped) {
        stripped = false;
        for (size_t mark : {size_t(1), size_t(2)}) {
            // The length test matters for the two-byte try: in a text ending in "x the quote sits
            // two bytes from the end and matches with length 1, and without the test both it and
            // the x would be cut off.
            if (text.size() >= mark && card_quote_char(text, text.size() - mark, length) && length == mark) {
                text.remove_suffix(mark);
                stripped = true;
                break;
            }
        }
    }
    return std::string(prompt_trimmed(text));
}

} // namespace

// The aim and the last task give background, the work is the material itself, so it comes last and
// its block is written even when empty.
std::string note_card_prompt_write(const SuggestContext& context, std::string_view work)
{
    std::string prompt;
    // The card's material goes to a side model: secret-looking lines go as "[redacted]".
    prompt_append_tagged_block(prompt, "aim",
                               ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(context.aim), 800)));
    prompt_append_tagged_block(prompt, "last-task",
                               ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(context.last_task), 1800)));
    prompt += "<work>\n";
    // Escaping comes last, on the text as it will stand between the tags, so that a closing
    // "</work>" inside the material does not end the block early.
    prompt += prompt_escape_for(
        ai::text_redact_secret_lines(prompt_cut_bytes(prompt_trimmed(work), NOTE_CARD_WORK_MAX)), "work");
    prompt += "\n</work>";
    return prompt;
}

// Runs in two states over the lines: while `header` holds, it looks for the two labels, in either
// order and any letter case; once it is cleared, every line goes to the body. Gaps are filled
// afterwards: a missing title comes from the body, a missing body from the brief or the title.
std::expected<NoteCardDigest, std::string> note_card_answer_parse(std::string_view answer)
{
    const std::string_view text = prompt_trimmed(answer);
    if (text.empty())
        return std::unexpected(std::string(TEXT_NOTE_CARD_EMPTY));
    NoteCardDigest card;
    std::string body;
    bool header = true;
    bool first_body = true;
    for (std::string_view line : text::split_lines_trim_cr(text)) {
        if (header) {
            const std::string_view bare = prompt_trimmed(line);
            if (bare.empty()) {
                // Blank lines before a label has given a value are skipped; the first one after
                // that ends the header. So in "TITLE: A", blank, "BRIEF: B" the BRIEF line is body
                // text.
                if (!card.title.empty() || !card.brief.empty())
                    header = false;
                continue;
            }
            // Both labels are six bytes long, hence substr(6). A label whose value is empty once
            // its quotes are stripped leaves the field empty, so a later line with the same label
            // can still fill it. A repeated label after a filled field starts the body.
            if (card.title.empty() && text::ascii_starts_with_nocase(bare, "TITLE:")) {
                card.title = card_header_value(bare.substr(6));
                continue;
            }
            if (card.brief.empty() && text::ascii_starts_with_nocase(bare, "BRIEF:")) {
                card.brief = card_header_value(bare.substr(6));
                continue;
            }
            // Any other line ends the header and is itself the first body line, so it falls
            // through instead of continuing. This accepts answers that leave out the blank line,
            // or both labels.
            header = false;
        }
        if (!first_body)
            body += '\n';
        // The line is added as it came, not as `bare`, because indentation inside the body has
        // meaning in Markdown.
        body += line;
        first_body = false;
    }
    card.body = std::string(prompt_trimmed(body));
    if (card.title.empty()) {
        // Without a body the title is taken from the whole answer, as when it holds nothing but a
        // BRIEF line.
        card.title = text_title_line(card.body.empty() ? text : std::string_view(card.body));
        if (card.title.empty() && card.body.empty())
            return std::unexpected(std::string(TEXT_NOTE_CARD_EMPTY));
    }
    if (!card.title.empty() && !text::text_is_terminal_safe(card.title))
        return std::unexpected(std::string(TEXT_NOTE_CARD_EMPTY));
    // An empty body here implies a title, since the case with neither has already returned, so a
    // returned card always has a non-empty body. "TITLE: Parser fixed" alone gives a card whose
    // title and body are both "Parser fixed".
    if (card.body.empty())
        card.body = card.brief.empty() ? card.title : card.brief;
    return card;
}

std::expected<NoteCardDigest, std::string> note_card_request(SessionProvider& provider, const SuggestContext& context,
                                                             std::string_view work)
{
    // There are two kinds of failure: the request's own error, and the parser's for an answer that
    // arrived but makes no card. Neither is retried here.
    auto answer = side_channel_request(provider, context, NOTE_CARD_SYSTEM_PROMPT,
                                       note_card_prompt_write(context, work), NOTE_CARD_LIMITS);
    if (!answer)
        return std::unexpected(std::move(answer.error()));
    return note_card_answer_parse(*answer);
}

} // namespace quarnel::agent
