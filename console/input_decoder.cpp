/*
 * Splits the terminal's byte stream into sequences and turns each one into an event.
 * input_feed_bytes appends a batch to the buffer; input_decode then measures the sequence at the
 * front with sequence_extent, advances `pos` past it and hands it to classify, looping over
 * whatever yields no event. Consumed bytes stay in the buffer until the next feed, because an
 * event's text is a view into them. A lone ESC never completes by itself: the caller times it with
 * input_lone_esc_wait and input_take_lone_esc, which leave flags that the next feed uses to rejoin
 * a split mouse report.
 */
#include "console/input_decoder.h"

#include "console/escape_bytes.h"
#include "text/utf8.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quarnel::console {

namespace {

// The one-byte form of ESC \. The same value can be a continuation byte in UTF-8, so it ends only
// the version reply, not the colour or notes replies.
constexpr unsigned char ST = 0x9c;
constexpr std::string_view PASTE_START = "\x1b[200~";
constexpr std::string_view PASTE_END = "\x1b[201~";
constexpr std::string_view VERSION_PREFIX = "\x1bP>|";
constexpr std::string_view COLOUR_PREFIX = "\x1b]11;";
constexpr std::string_view NOTES_PREFIX = "\x1b]777;drovik;notes;";
// The limits count from the leading ESC, so the prefix uses up part of them.
constexpr size_t VERSION_LIMIT = 128;
constexpr size_t COLOUR_LIMIT = 64;
constexpr size_t NOTES_LIMIT = 4608;

// Gives the length the lead byte promises; the following bytes are not checked here. A byte that
// cannot lead, such as 0x80, counts as one so that decoding still moves forward.
size_t utf8_length_of(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    return 1;
}

// `rest` is a prefix of `whole`, or `whole` a prefix of `rest`.
bool starts_or_is_prefix(std::string_view rest, std::string_view whole)
{
    const size_t n = std::min(rest.size(), whole.size());
    return rest.substr(0, n) == whole.substr(0, n);
}

// How a sequence at the front of the unconsumed bytes is taken.
enum class Span : uint8_t { Wait, Take, Drop };
// For Take and Drop the length is at least 1, which keeps the loop in input_decode advancing; Wait
// consumes nothing and leaves it 0.
struct Extent {
    Span span;
    size_t length = 0;
};

// A reply that ends with BEL or ESC \ (or ST for the version reply) within `limit` bytes.
Extent terminated_extent(std::string_view rest, size_t from, size_t limit, bool st_ends)
{
    // The scan may look at index `limit` itself, so a terminator whose last byte sits there is
    // still accepted: with a limit of 64, a BEL at index 64 gives a length of 65.
    const size_t end = std::min(rest.size(), limit + 1);
    for (size_t i = from; i < end; ++i) {
        const unsigned char b = byte_at(rest, i);
        if ((st_ends && b == ST) || (!st_ends && b == BEL))
            return {Span::Take, i + 1};
        if (b == ESC) {
            // The backslash would lie past the limit, so this ESC cannot end the reply in time and
            // the bytes are dropped below.
            if (i + 1 > limit)
                break;
            // The ESC is the last byte so far; its backslash may come with the next batch.
            if (i + 1 >= rest.size())
                return {Span::Wait};
            if (rest[i + 1] == '\\')
                return {Span::Take, i + 2};
        }
    }
    // Only the first `limit` bytes go; what follows them is measured afresh as a new sequence.
    if (rest.size() > limit)
        return {Span::Drop, limit};
    return {Span::Wait};
}

// Measures the sequence at the front of `rest`, which must not be empty, without deciding what it
// means. It changes the decoder only through `paste_scanned`.
Extent sequence_extent(InputDecoder& decoder, std::string_view rest)
{
    const unsigned char first = byte_at(rest, 0);
    if (first != ESC) {
        const size_t length = utf8_length_of(first);
        return rest.size() < length ? Extent{Span::Wait} : Extent{Span::Take, length};
    }
    if (rest.size() == 1)
        return {Span::Wait};
    const char second = rest[1];
    // ESC O and one more byte: the form some terminals use for arrows and F1 to F4. letter_key
    // later decides whether the third byte names a key.
    if (second == 'O')
        return rest.size() < 3 ? Extent{Span::Wait} : Extent{Span::Take, 3};
    if (second == 'P') {
        // Not the version reply, so the two bytes are taken alone and classify reads them as Alt
        // with P.
        if (!starts_or_is_prefix(rest, VERSION_PREFIX))
            return {Span::Take, 2};
        if (rest.size() <= VERSION_PREFIX.size())
            return {Span::Wait};
        if (byte_at(rest, VERSION_PREFIX.size()) == ST)
            return {Span::Take, VERSION_PREFIX.size() + 1};
        return terminated_extent(rest, VERSION_PREFIX.size(), VERSION_LIMIT, true);
    }
    if (second == '[') {
        if (rest.size() >= PASTE_START.size() && rest.starts_with(PASTE_START)) {
            // The search never starts inside the start marker. `paste_scanned` stays right across
            // feeds because `pos` does not move past a waiting paste, and erasing consumed bytes
            // moves both together.
            const size_t from = std::max(PASTE_START.size(), decoder.paste_scanned);
            const size_t end = rest.find(PASTE_END, from);
            if (end == std::string_view::npos) {
                // The marker may straddle the batch's end: look again from its possible start.
                decoder.paste_scanned = rest.size() >= PASTE_END.size() ? rest.size() - PASTE_END.size() + 1 : 0;
                return {Span::Wait};
            }
            // Reset so that the next paste is searched from its own beginning.
            decoder.paste_scanned = 0;
            return {Span::Take, end + PASTE_END.size()};
        }
        // Bytes 0x20 to 0x3F are parameters and intermediates, and the first byte from 0x40 to
        // 0x7E ends the sequence: ESC [ 1 ; 5 A is taken as six bytes. Running out of bytes first
        // means waiting.
        for (size_t i = 2; i < rest.size(); ++i) {
            const unsigned char b = byte_at(rest, i);
            if (b >= 0x20 && b <= 0x3F)
                continue;
            if (b >= 0x40 && b <= 0x7E)
                return {Span::Take, i + 1};
            // Not a sequence after all: only the ESC goes, the rest is read again.
            return {Span::Drop, 1};
        }
        return {Span::Wait};
    }
    if (second == ']') {
        if (starts_or_is_prefix(rest, COLOUR_PREFIX) || starts_or_is_prefix(rest, NOTES_PREFIX)) {
            // A short `rest` such as ESC ] can begin either reply. The colour prefix is then
            // chosen, which does no harm: the bytes are still shorter than it, so the answer is
            // Wait and the choice is made again with more input.
            const bool colour = starts_or_is_prefix(rest, COLOUR_PREFIX);
            const std::string_view prefix = colour ? COLOUR_PREFIX : NOTES_PREFIX;
            if (rest.size() < prefix.size())
                return {Span::Wait};
            return terminated_extent(rest, prefix.size(), colour ? COLOUR_LIMIT : NOTES_LIMIT, false);
        }
        // Neither known reply: the two bytes become Alt with the bracket, and what follows is read
        // on its own.
        return {Span::Take, 2};
    }
    // Esc pressed just before an arrow or another key that sends a sequence: the two come in one
    // read as ESC ESC [ … (or ESC ESC O …). Taking the first two bytes as Alt+Esc would type the
    // rest of the arrow's sequence as text, so the first ESC is the Esc key alone and the second
    // starts the sequence.
    if (second == ESC && rest.size() >= 3 && (rest[2] == '[' || rest[2] == 'O'))
        return {Span::Take, 1};
    // The arrow's bytes may come in the next read: ESC ESC at the end waits as a lone ESC does,
    // and becomes Alt+Esc only when its wait runs out.
    if (second == ESC && rest.size() == 2)
        return {Span::Wait};
    // Alt with a character arrives as ESC and then that character, which may take several bytes:
    // ESC C3 A9 has length 3.
    const size_t length = 1 + utf8_length_of(static_cast<unsigned char>(second));
    return rest.size() < length ? Extent{Span::Wait} : Extent{Span::Take, length};
}

// The payload of a reply without its terminator (BEL or ST: one byte; ESC \: two).
std::string_view reply_payload(std::string_view seq, size_t prefix)
{
    // Needs a sequence that terminated_extent took whole; otherwise the subtraction below could
    // wrap.
    const size_t terminator = seq.ends_with("\x1b\\") ? 2 : 1;
    return seq.substr(prefix, seq.size() - prefix - terminator);
}

// Decimal digits only, at least one, fitting 32 bits.
std::optional<uint32_t> decimal(std::string_view digits)
{
    // The largest 32-bit value has ten digits, so ten are enough and the 64-bit sum cannot
    // overflow before the range check. Leading zeros count towards the ten.
    if (digits.empty() || digits.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return uint32_t(value);
}

// The field before the next `;` (or the end), and what follows that `;`.
std::string_view next_field(std::string_view& rest, bool& had_separator)
{
    // With no separator the whole text is the field and `rest` becomes empty, so a further call
    // gives an empty field, which decimal refuses.
    const size_t at = rest.find(';');
    had_separator = at != std::string_view::npos;
    std::string_view field = rest.substr(0, at);
    rest = had_separator ? rest.substr(at + 1) : std::string_view();
    return field;
}

// Reports count from 1 and KeyCode from 0. A reported 0 stays 0 instead of wrapping, and large
// values stop at 65535.
uint16_t mouse_coordinate(uint32_t value)
{
    return uint16_t(std::min<uint32_t>(value == 0 ? 0 : value - 1, 65535));
}

// Reads `<button;column;row`, with the final letter telling press (M) from release (m). For
// example `<0;12;5` with M is a press at column 11, row 4. Button numbers are matched exactly, so
// any other number, such as 2 or 36, gives no event.
std::optional<KeyEvent> sgr_mouse(std::string_view params, char final)
{
    std::string_view rest = params.substr(1);
    bool separated = false;
    auto b = decimal(next_field(rest, separated));
    if (!b || !separated)
        return std::nullopt;
    auto x = decimal(next_field(rest, separated));
    if (!x || !separated)
        return std::nullopt;
    auto y = decimal(next_field(rest, separated));
    if (!y)
        return std::nullopt;
    const uint16_t col = mouse_coordinate(*x), row = mouse_coordinate(*y);
    KeyCode code;
    if (*b == 0 && final == 'M')
        code = KeyCode::mouse(KeyTag::MouseDown, col, row);
    else if (*b == 0 && final == 'm')
        code = KeyCode::mouse(KeyTag::MouseUp, col, row);
    else if (*b == 32 && final == 'M')
        code = KeyCode::mouse(KeyTag::MouseDrag, col, row);
    else if ((*b == 64 || *b == 65) && final == 'M')
        code = KeyCode::wheel(*b == 64, col, row);
    else
        return std::nullopt;
    return KeyEvent{code, MOD_NONE};
}

// Shared by the ESC O form and the CSI form, so both name the same keys by the same letter.
std::optional<KeyCode> letter_key(char final)
{
    switch (final) {
    case 'A': return KeyCode::plain(KeyTag::Up);
    case 'B': return KeyCode::plain(KeyTag::Down);
    case 'C': return KeyCode::plain(KeyTag::Right);
    case 'D': return KeyCode::plain(KeyTag::Left);
    case 'F': return KeyCode::plain(KeyTag::End);
    case 'H': return KeyCode::plain(KeyTag::Home);
    case 'P': return KeyCode::function(1);
    case 'Q': return KeyCode::function(2);
    case 'R': return KeyCode::function(3);
    case 'S': return KeyCode::function(4);
    default: return std::nullopt;
    }
}

InputEvent key_event(KeyEvent key)
{
    InputEvent event;
    event.kind = InputKind::Key;
    event.key = key;
    return event;
}

// Accepts `48;rows;cols`, rows first, and ignores fields after them. Other reports that end in t
// have another first field and are dropped, as are sizes that do not fit 16 bits.
std::optional<InputEvent> size_report(std::string_view params)
{
    std::string_view rest = params;
    bool separated = false;
    if (next_field(rest, separated) != "48" || !separated)
        return std::nullopt;
    auto rows = decimal(next_field(rest, separated));
    if (!rows || !separated)
        return std::nullopt;
    auto cols = decimal(next_field(rest, separated));
    if (!cols || *rows > 65535 || *cols > 65535)
        return std::nullopt;
    InputEvent event;
    event.kind = InputKind::Resize;
    event.cols = uint16_t(*cols);
    event.rows = uint16_t(*rows);
    return event;
}

std::optional<InputEvent> csi_event(std::string_view seq)
{
    const char final = seq.back();
    // Strips ESC [ and the final byte. The caller guarantees at least three bytes, so the
    // subtraction cannot wrap; ESC [ A leaves empty parameters.
    const std::string_view params = seq.substr(2, seq.size() - 3);
    if (final == 't')
        return size_report(params);
    if (final == 'I' || final == 'O') {
        InputEvent event;
        event.kind = InputKind::Focus;
        event.flag = final == 'I';
        return event;
    }
    if (params.starts_with('<')) {
        auto key = sgr_mouse(params, final);
        return key ? std::optional(key_event(*key)) : std::nullopt;
    }
    // These lead bytes mark private replies, not keys; without this check their final letter could
    // be taken for one.
    if (params.starts_with('=') || params.starts_with('>') || params.starts_with('?'))
        return std::nullopt;
    std::string_view rest = params;
    bool separated = false;
    const auto number = decimal(next_field(rest, separated));
    const std::string_view second = next_field(rest, separated);
    const size_t colon = second.find(':');
    const auto m = decimal(second.substr(0, colon));
    // The field holds 1 plus the modifier bits: 5 gives 4, Ctrl, and 6 gives 5, Shift with Ctrl.
    // The mask drops bits beyond Shift, Alt and Ctrl, and a missing or zero field means no
    // modifier.
    const uint8_t mods = m && *m > 0 ? uint8_t((*m - 1) & 7) : 0;
    // A part after the colon gives the event type, 3 being a release: `97;5:3u` reports Ctrl+A let
    // go and yields no event.
    const bool release = colon != std::string_view::npos && decimal(second.substr(colon + 1)) == 3u;
    std::optional<KeyCode> code;
    if (final == 'u') {
        if (!number || release)
            return std::nullopt;
        code = csi_u_key(*number);
    } else if (final == '~') {
        if (!number)
            return std::nullopt;
        // xterm's modifyOtherKeys form, CSI 27 ; modifiers ; code ~, tells Ctrl+M from Enter as
        // the kitty form does.
        if (*number == 27 && separated) {
            // The modifiers were already read from the second field, so only the code is left:
            // `27;5;109~` gives Ctrl+M. `separated` now tells whether a third field follows.
            const auto other = decimal(next_field(rest, separated));
            code = other ? csi_u_key(*other) : std::nullopt;
        } else {
            code = csi_tilde_key(*number);
        }
    } else if (final == 'Z') {
        return key_event({KeyCode::plain(KeyTag::Tab), MOD_SHIFT});
    } else {
        code = letter_key(final);
    }
    if (!code)
        return std::nullopt;
    return key_event({*code, mods});
}

// Leading hexadecimal digits of `piece`, at most `most` of them.
std::string_view hex_run(std::string_view piece, size_t most)
{
    size_t n = 0;
    // The cast matters: isxdigit is undefined for a negative char, which bytes from 0x80 up can
    // be.
    while (n < piece.size() && n < most && std::isxdigit(static_cast<unsigned char>(piece[n])))
        ++n;
    return piece.substr(0, n);
}

// Scales one to four hexadecimal digits to 0–255 by the largest value of that width, so f, ff and
// ffff all give 255 and 8000 gives 128. The callers keep the width to four, well within 64 bits.
std::optional<double> component(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits)
        value = value * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
    const double full = std::pow(16.0, double(digits.size())) - 1.0;
    const double scaled = std::round(double(value) * 255.0 / full);
    return std::clamp(scaled, 0.0, 255.0);
}

// Reads `#` with three equal groups of digits, or `rgb:` or `rgba:` with parts split by slashes,
// then compares the relative luminance with a threshold. A grey of 80 comes out near 0.216 and is
// light; a grey of 70 comes out near 0.162 and is dark.
std::optional<bool> background_is_light(std::string_view spec)
{
    std::optional<double> rgb[3];
    if (const size_t hash = spec.find('#'); hash != std::string_view::npos) {
        const std::string_view run = hex_run(spec.substr(hash + 1), std::string_view::npos);
        if (run.size() != 3 && run.size() != 6 && run.size() != 9 && run.size() != 12)
            return std::nullopt;
        const size_t third = run.size() / 3;
        for (size_t i = 0; i < 3; ++i)
            rgb[i] = component(run.substr(i * third, third));
    } else {
        size_t at = spec.find("rgb:");
        size_t skip = 4;
        if (at == std::string_view::npos) {
            at = spec.find("rgba:");
            skip = 5;
        }
        if (at == std::string_view::npos)
            return std::nullopt;
        std::string_view rest = spec.substr(at + skip);
        for (size_t i = 0; i < 3; ++i) {
            const size_t slash = rest.find('/');
            // Only the first two parts need a slash after them. One after the third brings the
            // alpha of `rgba:`, which is ignored.
            if (slash == std::string_view::npos && i < 2)
                return std::nullopt;
            rgb[i] = component(hex_run(rest.substr(0, slash), 4));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
    }
    double linear[3];
    for (size_t i = 0; i < 3; ++i) {
        if (!rgb[i])
            return std::nullopt;
        // Undoes the sRGB curve, since the luminance weights apply to linear light.
        const double s = *rgb[i] / 255.0;
        linear[i] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2] > 0.179;
}

// The event of a complete sequence; none when it is dropped.
std::optional<InputEvent> classify(std::string_view seq)
{
    InputEvent event;
    // sequence_extent takes the start marker only together with an end marker, so both lengths can
    // be subtracted here.
    if (seq.starts_with(PASTE_START)) {
        event.kind = InputKind::Paste;
        const std::string_view inner = seq.substr(PASTE_START.size(), seq.size() - PASTE_START.size() - PASTE_END.size());
        // A paste that is not valid UTF-8 still gives an event, but with empty text.
        event.text = text::utf8_is_valid(inner) ? inner : std::string_view();
        return event;
    }
    if (seq.starts_with(NOTES_PREFIX)) {
        event.kind = InputKind::NotesReply;
        event.text = reply_payload(seq, NOTES_PREFIX.size());
        return event;
    }
    if (seq.starts_with(VERSION_PREFIX)) {
        event.kind = InputKind::TerminalVersion;
        event.text = reply_payload(seq, VERSION_PREFIX.size());
        return event;
    }
    // A single ESC gets here when it was split off in front of another sequence, and becomes the
    // Esc key.
    if (seq[0] != ESC || seq.size() == 1) {
        auto key = input_key_from_bytes(seq);
        return key ? std::optional(key_event(*key)) : std::nullopt;
    }
    if (seq[1] == 'O' && seq.size() == 3) {
        auto code = letter_key(seq[2]);
        return code ? std::optional(key_event({*code, MOD_NONE})) : std::nullopt;
    }
    if (seq.starts_with(COLOUR_PREFIX)) {
        const std::string_view spec = seq.substr(COLOUR_PREFIX.size());
        if (!text::utf8_is_valid(spec))
            return std::nullopt;
        auto light = background_is_light(reply_payload(seq, COLOUR_PREFIX.size()));
        if (!light)
            return std::nullopt;
        event.kind = InputKind::Background;
        event.flag = *light;
        return event;
    }
    if (seq[1] == '[' && seq.size() >= 3)
        return csi_event(seq);
    // What is left is ESC and one character. The Alt bit is added to the modifiers already found,
    // so ESC 0x01 gives Ctrl+Alt+A.
    auto key = input_key_from_bytes(seq.substr(1));
    if (!key)
        return std::nullopt;
    key->mods |= MOD_ALT;
    return key_event(*key);
}

// The batch continues an SGR mouse report: `[<` then digits and `;` up to its end or to M/m.
bool continues_mouse_report(std::string_view batch)
{
    // A report cut off after `[<` or among its digits also counts, since its end may come in a
    // later batch.
    if (!batch.starts_with("[<"))
        return false;
    for (size_t i = 2; i < batch.size(); ++i) {
        const char c = batch[i];
        if (c == 'M' || c == 'm')
            return true;
        if (!(c >= '0' && c <= '9') && c != ';')
            return false;
    }
    return true;
}

} // namespace

void input_feed_bytes(InputDecoder& decoder, std::string_view bytes)
{
    // Erasing here, not while decoding, keeps the text of earlier events valid until this call. It
    // also shifts the buffer once per batch, not once per sequence.
    if (decoder.pos > 0) {
        decoder.buf.erase(0, decoder.pos);
        decoder.pos = 0;
    }
    const bool esc_taken = decoder.esc_taken;
    const bool esc_taken_tail = decoder.esc_taken_tail;
    decoder.esc_taken = false;
    decoder.esc_taken_tail = false;
    // The ESC already went out as the Esc key, and what it began arrives now. Putting it back lets
    // the report be decoded instead of typed as text. A batch of just `[` could be a typed
    // bracket, so it counts only if that ESC was taken with `tail_esc` set.
    if (esc_taken && (continues_mouse_report(bytes) || (bytes == "[" && esc_taken_tail)))
        decoder.buf.push_back(ESC);
    decoder.buf.append(bytes);
    if (bytes.empty() || bytes.back() != ESC)
        decoder.tail_esc = false;
    else if (bytes.size() >= 2)
        decoder.tail_esc = true;
    else
        decoder.tail_esc = decoder.after_mouse;
}

InputEvent input_decode(InputDecoder& decoder)
{
    for (;;) {
        const std::string_view rest = std::string_view(decoder.buf).substr(decoder.pos);
        if (rest.empty())
            return {};
        const Extent extent = sequence_extent(decoder, rest);
        if (extent.span == Span::Wait)
            return {};
        const std::string_view seq = rest.substr(0, extent.length);
        // Advanced before classify runs, so a sequence that yields no event is still consumed. The
        // buffer itself is untouched and `seq` stays valid.
        decoder.pos += extent.length;
        // Judged by the opening bytes alone, so reports that sgr_mouse rejects count too.
        const bool mouse = seq.starts_with("\x1b[<");
        if (extent.span == Span::Drop) {
            decoder.after_mouse = mouse;
            continue;
        }
        auto event = classify(seq);
        if (!event) {
            decoder.after_mouse = mouse;
            continue;
        }
        switch (event->kind) {
        case InputKind::Key:
        case InputKind::Focus:
        case InputKind::Resize:
        case InputKind::Background:
            decoder.after_mouse = mouse;
            break;
        // These kinds leave `after_mouse` as the earlier sequences set it.
        case InputKind::Paste:
        case InputKind::NotesReply:
        case InputKind::TerminalVersion:
        case InputKind::Pending:
            break;
        }
        return *event;
    }
}

std::optional<KeyEvent> input_key_from_bytes(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    const unsigned char b = byte_at(bytes, 0);
    switch (b) {
    case 0x08: return KeyEvent{KeyCode::character('h'), MOD_CTRL};
    case 0x09: return KeyEvent{KeyCode::plain(KeyTag::Tab), MOD_NONE};
    case 0x0D: return KeyEvent{KeyCode::plain(KeyTag::Enter), MOD_NONE};
    case 0x1B: return KeyEvent{KeyCode::plain(KeyTag::Esc), MOD_NONE};
    case 0x7F: return KeyEvent{KeyCode::plain(KeyTag::Backspace), MOD_NONE};
    case 0x1F: return KeyEvent{KeyCode::character('_'), MOD_CTRL};
    default: break;
    }
    // Setting the bits of 0x60 turns the control byte into its lower-case letter: 0x01 becomes a,
    // 0x1A becomes z.
    if (b >= 0x01 && b <= 0x1A)
        return KeyEvent{KeyCode::character(char32_t(b | 0x60)), MOD_CTRL};
    const text::Utf8Step step = text::utf8_decode_at(bytes, 0);
    // The character must fill the input exactly; trailing bytes or a malformed character give no
    // key.
    if (!step.valid || step.length != bytes.size())
        return std::nullopt;
    return KeyEvent{KeyCode::character(step.code_point), MOD_NONE};
}

std::optional<KeyCode> csi_u_key(uint32_t n)
{
    switch (n) {
    case 9: return KeyCode::plain(KeyTag::Tab);
    case 13: return KeyCode::plain(KeyTag::Enter);
    case 27: return KeyCode::plain(KeyTag::Esc);
    case 127: return KeyCode::plain(KeyTag::Backspace);
    default: break;
    }
    // The range maps to F1 up to F35: 57364 gives 1 and 57398 gives 35.
    if (n >= 57364 && n <= 57398)
        return KeyCode::function(uint8_t(n - 57364 + 1));
    // Surrogates and values above 0x10FFFF are not Unicode characters.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
        return std::nullopt;
    return KeyCode::character(char32_t(n));
}

std::optional<KeyCode> csi_tilde_key(uint32_t n)
{
    switch (n) {
    case 1:
    case 7: return KeyCode::plain(KeyTag::Home);
    case 2: return KeyCode::plain(KeyTag::Insert);
    case 3: return KeyCode::plain(KeyTag::Delete);
    case 4:
    case 8: return KeyCode::plain(KeyTag::End);
    case 5: return KeyCode::plain(KeyTag::PageUp);
    case 6: return KeyCode::plain(KeyTag::PageDown);
    default: break;
    }
    // The numbers have gaps at 16 and 22, so each run has its own offset: 15 is F5, 17 is F6, 21
    // is F10, 23 is F11 and 26 is F14.
    if (n >= 11 && n <= 15)
        return KeyCode::function(uint8_t(n - 10));
    if (n >= 17 && n <= 21)
        return KeyCode::function(uint8_t(n - 11));
    if (n >= 23 && n <= 26)
        return KeyCode::function(uint8_t(n - 12));
    return std::nullopt;
}

std::optional<int> input_lone_esc_wait(const InputDecoder& decoder)
{
    const std::string_view rest = std::string_view(decoder.buf).substr(decoder.pos);
    if (decoder.esc_taken || (rest != "\x1b" && rest != "\x1b\x1b"))
        return std::nullopt;
    // After a longer batch that ended in ESC, or a mouse report, the ESC may well be the start of
    // a split sequence, so it is given more time.
    return decoder.tail_esc ? 300 : 50;
}

KeyEvent input_take_lone_esc(InputDecoder& decoder)
{
    // Call only when input_lone_esc_wait has just given a time: the bytes are not checked here,
    // and with nothing waiting `pos` would pass the end of the buffer.
    const bool pair = decoder.buf.size() - decoder.pos == 2;
    decoder.pos += pair ? 2 : 1;
    decoder.esc_taken = true;
    decoder.esc_taken_tail = decoder.tail_esc;
    return KeyEvent{KeyCode::plain(KeyTag::Esc), pair ? MOD_ALT : MOD_NONE};
}

} // namespace quarnel::console
