/*
 * Finds the outcome line in a subagent's answer and splits the answer into its remaining text, an
 * outcome kind and an optional question. A tag on the last line goes through the attribute reader
 * and entity decoding, while a bracketed line at the start is cut up by plain searches; both get
 * their kind from the same word table. In both forms waiting without a question becomes blocked,
 * so a question is present exactly when the kind is waiting. A line that does not parse gives
 * none, not a partial result. A separate prefix test judges lines that are still incomplete. No
 * state is kept between calls.
 */
#include "agent/tasks/outcome_line.h"

#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr std::string_view OUTCOME_TAG_OPEN = "<outcome ";

bool attribute_name_ok(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

// Continues after the inserted text, so a replacement is not scanned again within the same pass.
// `from` must not be empty, because an empty search would match at every step without end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// "&amp;" goes last, so that "&amp;lt;" reads as "&lt;".
std::string entities_decode(std::string_view value)
{
    std::string text(value);
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&amp;", "&");
    return text;
}

// The name is a view into the answer being read, so an attribute must not outlive it; the value is
// a copy because decoding changes it.
struct Attribute {
    std::string_view name;
    std::string value;
};

// Takes one `name="value"` off the front per pass. For `kind="waiting" ask="Go on?"` the first
// pass reads `kind` and leaves `ask="Go on?"`. An empty input gives an empty list, not none, and
// one bad attribute rejects them all.
std::optional<std::vector<Attribute>> attributes_read(std::string_view rest)
{
    std::vector<Attribute> out;
    // Each attribute takes at least four bytes, so the loop ends within the text's length.
    while (!rest.empty()) {
        size_t eq = std::string_view::npos;
        for (size_t i = 0; i + 1 < rest.size(); ++i)
            if (rest[i] == '=' && rest[i + 1] == '"') {
                eq = i;
                break;
            }
        if (eq == std::string_view::npos)
            return std::nullopt;
        // The name is everything before the equals sign, untrimmed, so `kind ="ready"` fails on
        // the blank.
        const std::string_view name = rest.substr(0, eq);
        if (!attribute_name_ok(name))
            return std::nullopt;
        // The value ends at the very next quote, so a quote inside it has to be written as
        // `&quot;`.
        const size_t close = rest.find('"', eq + 2);
        if (close == std::string_view::npos)
            return std::nullopt;
        out.push_back({name, entities_decode(rest.substr(eq + 2, close - eq - 2))});
        rest = text::trim_ascii_white_space(rest.substr(close + 1));
    }
    return out;
}

} // namespace

std::optional<OutcomeKind> outcome_kind_parse(std::string_view word)
{
    if (word == "ready")
        return OutcomeKind::Ready;
    if (word == "blocked")
        return OutcomeKind::Blocked;
    if (word == "failed")
        return OutcomeKind::Failed;
    if (word == "dropped")
        return OutcomeKind::Dropped;
    if (word == "waiting")
        return OutcomeKind::Waiting;
    return std::nullopt;
}

std::optional<OutcomeTag> read_outcome_tag(std::string_view whole)
{
    // Blank lines after the outcome line do not hide it.
    const std::string_view answer = text::trim_unicode_white_space_end(whole);
    const size_t last_feed = answer.rfind('\n');
    const size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
    const std::string_view line = text::trim_unicode_white_space(answer.substr(line_start));
    // The opening takes 9 bytes and the closing "/>" 2, so a line of at least 11 keeps the length
    // computed below from going under zero.
    if (line.size() <= 10 || !line.starts_with(OUTCOME_TAG_OPEN) || !line.ends_with("/>"))
        return std::nullopt;
    const std::string_view inner =
        text::trim_ascii_white_space(line.substr(OUTCOME_TAG_OPEN.size(), line.size() - OUTCOME_TAG_OPEN.size() - 2));
    const std::optional<std::vector<Attribute>> attributes = attributes_read(inner);
    if (!attributes)
        return std::nullopt;
    const Attribute* kind_attr = nullptr;
    const Attribute* ask_attr = nullptr;
    for (const Attribute& attribute : *attributes) {
        // The first attribute of a name wins over later duplicates, and names other than `kind`
        // and `ask` are ignored.
        if (!kind_attr && attribute.name == "kind")
            kind_attr = &attribute;
        if (!ask_attr && attribute.name == "ask")
            ask_attr = &attribute;
    }
    if (!kind_attr)
        return std::nullopt;
    const std::optional<OutcomeKind> kind = outcome_kind_parse(kind_attr->value);
    if (!kind)
        return std::nullopt;
    OutcomeTag tag;
    tag.kind = *kind;
    // A question given with another kind is silently dropped here, whereas `read_outcome_lead`
    // rejects such a line.
    if (*kind == OutcomeKind::Waiting) {
        const std::string_view question =
            ask_attr ? text::trim_unicode_white_space(ask_attr->value) : std::string_view();
        if (question.empty())
            tag.kind = OutcomeKind::Blocked;
        else
            tag.ask = std::string(question);
    }
    // An answer that is only the outcome line leaves an empty text. White space at the start of
    // the answer is kept.
    tag.text = std::string(
        text::trim_unicode_white_space_end(answer.substr(0, last_feed == std::string_view::npos ? 0 : last_feed)));
    return tag;
}

std::optional<OutcomeTag> read_outcome_lead(std::string_view whole)
{
    constexpr std::string_view OPEN = "[outcome: ";
    constexpr std::string_view ASK = "; ask: ";
    const std::string_view answer = text::trim_unicode_white_space_start(whole);
    const size_t feed = answer.find('\n');
    // Without a line feed `feed` is npos, and the substring is then the whole answer.
    const std::string_view line = text::trim_unicode_white_space(answer.substr(0, feed));
    if (!line.starts_with(OPEN) || !line.ends_with(']'))
        return std::nullopt;
    std::string_view inner = line.substr(OPEN.size(), line.size() - OPEN.size() - 1);
    std::optional<std::string_view> question;
    // For "[outcome: waiting; ask: Which port?]" this leaves "waiting" in `inner` and "Which
    // port?" as the question. The first separator splits, so a second "; ask: " stays part of the
    // question.
    if (const size_t at = inner.find(ASK); at != std::string_view::npos) {
        question = text::trim_unicode_white_space(inner.substr(at + ASK.size()));
        inner = inner.substr(0, at);
    }
    const std::optional<OutcomeKind> kind = outcome_kind_parse(text::trim_ascii_white_space(inner));
    // A question with any kind but waiting makes the line ordinary text, so the answer is not read
    // as an outcome at all.
    if (!kind || (question && *kind != OutcomeKind::Waiting))
        return std::nullopt;
    OutcomeTag tag;
    tag.kind = *kind;
    if (*kind == OutcomeKind::Waiting) {
        if (question && !question->empty())
            tag.ask = std::string(*question);
        else
            tag.kind = OutcomeKind::Blocked;
    }
    tag.text = feed == std::string_view::npos ? std::string() : std::string(text::trim_unicode_white_space(answer.substr(feed + 1)));
    return tag;
}

// Compares in the direction the length allows: a short line must be a prefix of the opening, a
// longer one must begin with it. So an empty or blank line and "<out" are still possible, while
// "<output> x" is not.
bool outcome_line_could_start(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && text::is_ascii_white_space(line[i]))
        ++i;
    const std::string_view rest = line.substr(i);
    if (rest.size() >= OUTCOME_TAG_OPEN.size())
        return rest.starts_with(OUTCOME_TAG_OPEN);
    return OUTCOME_TAG_OPEN.starts_with(rest);
}

} // namespace quarnel::agent
