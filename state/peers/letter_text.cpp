// state/peers/letter_text.cpp: building a letter's text for the model.
#include "state/peers/letter_text.h"

#include "state/peers/relay_readers.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// Counted in code points, not bytes, so Cyrillic text gets the same room as Latin.
constexpr size_t HEADER_FIELD_MAX = 200;
// The byte lengths are pinned: a change to these texts stops the build until the numbers are
// changed as well.
static_assert(PEER_LETTER_OPEN.size() == 22);
static_assert(PEER_NOTE_STANDARD.size() == 495 && PEER_NOTE_YOLO.size() == 356);

// A peer's body cannot close or open the harness's own markup: "</" and "<note" are escaped as
// the swarm's posts are.
void push_defused(std::string_view line, std::string& out)
{
    for (size_t i = 0; i < line.size(); ++i) {
        // Only "<\" is written here; the slash follows in the next round, so "</x>" becomes
        // "<\/x>". At the end of the line the substr is empty, which is allowed, and the "<"
        // passes through.
        if (line[i] == '<' && line.substr(i + 1).starts_with('/')) {
            out += "<\\";
            continue;
        }
        if (line[i] == '<' && line.substr(i + 1).starts_with("note")) {
            out += "<\\";
            continue;
        }
        out += line[i];
    }
}

void push_body(std::string_view text, std::string& out)
{
    // White space at the end is dropped first, so trailing blank lines vanish and an empty body
    // adds nothing at all.
    text = text::trim_unicode_white_space_end(text);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The indent sets body lines apart from the header and the note. "a\r\nb" becomes "  a\n
        // b\n", with a newline after the last line too.
        out += "  ";
        push_defused(line, out);
        out += '\n';
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

void push_header_field(std::string_view text, std::string& out)
{
    size_t count = 0;
    // The limit counts code points read, including control characters that are dropped, and cuts
    // between characters, not inside one.
    for (size_t at = 0; at < text.size() && count < HEADER_FIELD_MAX; ++count) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        const char32_t c = step.code_point;
        // Line breaks are tested before the control range, which would delete them and join the
        // words on either side. Brackets become spaces because "]" closes the header.
        if (c == '\n' || c == '\r' || c == '[' || c == ']')
            out += ' ';
        else if (!(c < 0x20 || (c >= 0x7F && c <= 0x9F)))
            out.append(text.substr(at, step.length));
        at += step.length;
    }
}

std::string letter_model_text(const PeerLetter& letter, std::string_view own_name, std::string_view own_role,
                              LetterNote note)
{
    std::string out(PEER_LETTER_OPEN);
    // The id goes in without cleaning, here and in reply_to, so the caller must have checked it
    // with letter_id_valid, as inbox_scan does.
    out += letter.id;
    out += " from ";
    push_header_field(letter.from, out);

    // A letter marked `far` shows no role, even if it brought one.
    const std::string_view role = letter.far ? std::string_view() : text::trim_unicode_white_space(letter.role);
    if (!letter.cwd.empty() || !role.empty()) {
        out += " (";
        if (!letter.cwd.empty()) {
            push_header_field(letter.cwd, out);
            // The branch is shown only along with a directory. With all three set the part reads "
            // (dir, branch main, role: tests)".
            if (!letter.branch.empty()) {
                out += ", branch ";
                push_header_field(letter.branch, out);
            }
        }
        if (!letter.cwd.empty() && !role.empty())
            out += ", ";
        if (!role.empty()) {
            out += "role: ";
            push_header_field(role, out);
        }
        out += ")";
    }

    std::string machine;
    const bool remote = letter.host.starts_with("remote:");
    if (remote) {
        // Seven is the length of "remote:". "remote:d/m" gives deck "d" and machine "m"; without a
        // slash all of it is the deck and the machine stays empty.
        const std::string_view rest = std::string_view(letter.host).substr(7);
        const size_t slash = rest.find('/');
        const std::string deck = peer_text_clean(rest.substr(0, slash));
        machine = slash == std::string_view::npos ? std::string() : peer_text_decode_clean(rest.substr(slash + 1));
        out += " on ";
        push_header_field(machine, out);
        out += letter.far ? " (another person's deck " : " (deck ";
        push_header_field(deck, out);
        out += ")";
    }

    const std::string_view own_role_trimmed = text::trim_unicode_white_space(own_role);
    if (!own_name.empty()) {
        out += " to you, ";
        push_header_field(own_name, out);
        if (!own_role_trimmed.empty()) {
            out += " (role: ";
            push_header_field(own_role_trimmed, out);
            out += ")";
        }
    } else if (!own_role_trimmed.empty()) {
        // With a role but no name the reader is still told the role is its own; with neither, the
        // whole part is left out.
        out += " to you (role: ";
        push_header_field(own_role_trimmed, out);
        out += ")";
    }
    // Nothing authenticates who wrote a letter, on this machine or through a relay: the sender's
    // word that its person typed it is passed on as a claim, never as the person's authority.
    if (letter.by_person)
        out += ", says it was typed by its person (unverified)";
    if (!letter.re.empty()) {
        out += ", re ";
        push_header_field(letter.re, out);
    }
    out += "; answer with send_message to \"";
    push_header_field(letter.from, out);
    if (remote) {
        out += "@";
        // The address takes the machine only up to its first " · ", so "box · linux" is answered
        // as "name@box". Without that mark, npos keeps the whole name.
        push_header_field(std::string_view(machine).substr(0, std::string_view(machine).find(" · ")), out);
    }
    out += "\", reply_to \"";
    out += letter.id;
    out += "\" if an answer is needed]\n";
    push_body(letter.text, out);
    // The note follows the body, so the harness's own words come last, after all the text the peer
    // wrote.
    out += note == LetterNote::Yolo ? PEER_NOTE_YOLO : PEER_NOTE_STANDARD;
    return out;
}

} // namespace quarnel::state
