#include "ai/stream/markers.h"

#include "text/packed_texts.h"
#include "text/white_space.h"

#include <array>

namespace quarnel::ai {

namespace {

constexpr auto MARKER_NAMES = text::pack_texts(
    [] { return std::array<std::string_view, 6>{"ULTRA:", "GOAL:", "CHECK:", "HYPOTHESIS:", "RESULT:", "PAIR:"}; });

bool is_name_prefix(std::string_view text)
{
    for (std::string_view name : MARKER_NAMES)
        if (name.starts_with(text))
            return true;
    return false;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

FollowUpsState block_step(FollowUpsState state, char c)
{
    using S = FollowUpsState;
    switch (state) {
    case S::InString: return c == '\\' ? S::AfterBackslash : c == '"' ? S::AfterString : S::InString;
    case S::AfterBackslash: return S::InString;
    // After a "<" only "/" keeps the block; the caller abandons it at any other byte.
    case S::Invalid:
    case S::AfterLt: return S::Invalid;
    case S::Start:
    case S::ExpectString:
    case S::AfterString:
    case S::AfterArray: break;
    }
    if (is_json_space(c))
        return state;
    if (c == '<')
        return S::AfterLt;
    if (state == S::Start && c == '[')
        return S::ExpectString;
    if (state == S::ExpectString && c == '"')
        return S::InString;
    if (state == S::AfterString && c == ',')
        return S::ExpectString;
    if (state == S::AfterString && c == ']')
        return S::AfterArray;
    return S::Invalid;
}

// One input piece on its way through a scanner. Bytes that are handed on unchanged travel as
// slices of the piece (`m_run` to the current byte); held bytes go to `pending`.
class Parse {
public:
    Parse(MarkerScan& scan, std::string_view piece, MarkerOutput out) : s(scan), m_piece(piece), m_out(out) {}

    void run()
    {
        for (m_i = 0; m_i < m_piece.size(); ++m_i) {
            if (s.pass_through || s.swallow) {
                if (s.swallow) {
                    flush_run();
                    s.pending.append(m_piece.substr(m_i));
                    m_run = m_piece.size();
                }
                break;
            }
            step(m_piece[m_i]);
        }
        m_i = m_piece.size();
        flush_run();
    }

private:
    void flush_run()
    {
        if (m_i > m_run) {
            m_out(m_piece.substr(m_run, m_i - m_run));
            m_run = m_i;
        }
    }
    void hold(char c)
    {
        flush_run();
        s.pending.push_back(c);
        m_run = m_i + 1;
    }
    void emit_pending_from(size_t from)
    {
        if (from < s.pending.size())
            m_out(std::string_view(s.pending).substr(from));
        s.pending.resize(from);
    }
    // Hands on everything held and goes back to ordinary text, at a line start or mid-line.
    void clear_candidate()
    {
        s.block_closed = false;
        s.block_ended_in_string = false;
        s.line_start = 0;
        s.bracket_line = false;
        s.trailer_continues = false;
        s.trailer_state = 0;
        s.candidate = TrailerKind::None;
    }
    // Shows what is held, except a final line feed: that stays held as the possible start of an
    // opening tag. The current byte is not held yet; the caller judges it again after this.
    void release()
    {
        flush_run();
        const bool line_feed = !s.pending.empty() && s.pending.back() == '\n';
        if (line_feed) {
            s.pending.pop_back();
            emit_pending_from(0);
            s.pending.push_back('\n');
        } else {
            emit_pending_from(0);
        }
        clear_candidate();
        s.tag_matched = line_feed ? 1 : 0;
        m_run = m_i;
    }
    // After a byte was held: a trailer that outgrows the buffer is shown after all.
    void limit_check(bool space_after_block)
    {
        if (s.pending.size() <= MARKER_PENDING_LIMIT)
            return;
        const bool stop_scanning = space_after_block && s.candidate == TrailerKind::FollowUps;
        emit_pending_from(0);
        clear_candidate();
        s.tag_matched = 0;
        if (stop_scanning)
            s.pass_through = true;
    }

    void step(char c)
    {
        if (s.line_start != 0)
            return trailer(c);
        if (s.bracket_line)
            return bracket(c);
        if (s.tag_matched >= FOLLOW_UPS_OPEN.size())
            return block(c);
        if (s.tag_matched > 0)
            return tag(c);
        ordinary(c);
    }

    void ordinary(char c)
    {
        if (c == '\n') {
            hold(c);
            s.tag_matched = 1;
        } else if (c == '<') {
            hold(c);
            s.tag_matched = 2;
            // A block opened in the middle of a line is no well-formed array from the start.
            s.block_state = FollowUpsState::Invalid;
        }
    }

    void tag(char c)
    {
        if (c == FOLLOW_UPS_OPEN[s.tag_matched]) {
            hold(c);
            if (s.tag_matched == 1)
                s.block_state = FollowUpsState::Start;
            if (++s.tag_matched == FOLLOW_UPS_OPEN.size())
                s.block_content = s.pending.size();
            return;
        }
        if (s.tag_matched == 1 && c == '[' && (s.pending.empty() || s.pending == "\n")) {
            hold(c);
            s.bracket_line = true;
            s.tag_matched = 0;
            return;
        }
        emit_pending_from(0);
        s.tag_matched = 0;
        m_run = m_i;
        ordinary(c);
    }

    void bracket(char c)
    {
        hold(c);
        if (c == '\n') {
            const std::string_view line =
                text::trim_unicode_white_space(std::string_view(s.pending).substr(0, s.pending.size() - 1));
            if (line.ends_with(']') && s.pending.size() <= MARKER_PENDING_LIMIT) {
                start_trailer(TrailerKind::Bracket, 0);
                return;
            }
            // Not a trailer: show the line, keep its line feed as the start of the next one.
            s.pending.pop_back();
            emit_pending_from(0);
            s.pending.push_back('\n');
            s.bracket_line = false;
            s.tag_matched = 1;
            return;
        }
        if (s.pending.size() > MARKER_PENDING_LIMIT) {
            emit_pending_from(0);
            s.bracket_line = false;
            s.tag_matched = 0;
        }
    }

    void block(char c)
    {
        if (s.block_state == FollowUpsState::AfterLt && c != '/')
            return abandon_block(c);
        hold(c);
        s.block_state = block_step(s.block_state, c);
        const std::string_view held(s.pending);
        if (c == '>' && held.size() >= s.block_content + FOLLOW_UPS_CLOSE.size() && held.ends_with(FOLLOW_UPS_CLOSE)) {
            s.block_ended_in_string = false;
            s.block_closed = true;
            start_trailer(TrailerKind::FollowUps, 1);
            return;
        }
        const FollowUpsState b = s.block_state;
        if (c == '\n'
            && (b == FollowUpsState::InString || b == FollowUpsState::AfterBackslash || b == FollowUpsState::Invalid)) {
            s.block_ended_in_string = b != FollowUpsState::Invalid;
            s.block_closed = false;
            start_trailer(TrailerKind::FollowUps, 0);
            return;
        }
        if (s.pending.size() > MARKER_PENDING_LIMIT)
            s.swallow = true;
    }

    // A "<" that does not begin the closing tag: what was held is ordinary text after all, and
    // the "<" (with the line feed before it) may open a new block.
    void abandon_block(char c)
    {
        flush_run();
        s.pending.pop_back(); // the "<", held last
        const bool line_feed = !s.pending.empty() && s.pending.back() == '\n';
        if (line_feed)
            s.pending.pop_back();
        emit_pending_from(0);
        if (line_feed)
            s.pending.push_back('\n');
        s.pending.push_back('<');
        clear_candidate();
        s.tag_matched = 2;
        s.block_state = line_feed ? FollowUpsState::Start : FollowUpsState::Invalid;
        m_run = m_i;
        tag(c);
    }

    void start_trailer(TrailerKind kind, uint8_t state)
    {
        s.candidate = kind;
        s.line_start = s.pending.size();
        s.current_line = s.pending.size();
        s.tag_matched = 0;
        s.trailer_state = state;
        s.trailer_continues = false;
        s.blank_since_marker = false;
    }

    bool continuation_line() const
    {
        return s.candidate == TrailerKind::FollowUps && s.trailer_continues && !s.blank_since_marker;
    }

    // Hands on what follows the candidate, from its end to here, and lets the rest of the line
    // through.
    void hand_on_line(uint8_t state)
    {
        flush_run();
        emit_pending_from(s.line_start);
        s.trailer_state = state;
    }

    void at_line_start()
    {
        s.trailer_state = 0;
        s.current_line = s.pending.size();
    }

    void trailer(char c)
    {
        switch (s.trailer_state) {
        case 1: // the line that ends a follow-ups block
            if (c == '\n') {
                hold(c);
                at_line_start();
            } else if (is_space(c)) {
                hold(c);
            } else {
                release();
                return step(c);
            }
            return limit_check(true);
        case 0:
            if (c == '\n') {
                hold(c);
                s.blank_since_marker = true;
                at_line_start();
                return limit_check(true);
            }
            if (c == '<')
                return line_start_lt();
            if (markers_follow() && is_name_prefix(std::string_view(&c, 1))) {
                hold(c);
                s.trailer_state = 2;
                return limit_check(false);
            }
            if (continuation_line())
                return hand_on_line(4);
            if (is_space(c)) {
                hold(c);
                s.trailer_state = 5;
                return limit_check(true);
            }
            release();
            return step(c);
        case 2: {
            hold(c);
            const std::string_view line = std::string_view(s.pending).substr(s.current_line);
            if (turn_markers_match_name(line))
                return marker_complete(line);
            if (is_name_prefix(line))
                return limit_check(false);
            s.pending.pop_back();
            m_run = m_i;
            if (c == '<')
                return line_start_lt();
            if (continuation_line()) {
                hand_on_line(4);
                return trailer(c);
            }
            release();
            return step(c);
        }
        case 3:
        case 4:
            if (s.candidate == TrailerKind::Bracket) {
                hold(c);
                if (c == '\n')
                    at_line_start();
                return limit_check(false);
            }
            if (c == '\n') {
                s.released += m_i - m_run;
                hold(c);
                s.blank_since_marker = false;
                at_line_start();
                return;
            }
            if (c == '<' && s.trailer_state == 4) {
                release();
                return step(c);
            }
            return;
        case 5: // a line that began with white space
            if (c == '\n') {
                hold(c);
                s.blank_since_marker = true;
                at_line_start();
            } else if (is_space(c)) {
                hold(c);
            } else {
                release();
                return step(c);
            }
            return limit_check(true);
        }
    }

    // Marker lines are shown apart only after a block that ended with its closing tag; after a
    // bare array they stay held with it.
    bool markers_follow() const
    {
        return s.candidate == TrailerKind::Bracket || (s.candidate == TrailerKind::FollowUps && s.block_closed);
    }

    // A "<" on a line after a held block. A tag after a block whose scanner gave up (it closed, or
    // it was no array) ends the scanning of this block for good; after a block broken off inside
    // a string, or after a bare array, the "<" may open a new block.
    void line_start_lt()
    {
        const bool stop = s.candidate == TrailerKind::FollowUps && !s.block_ended_in_string;
        if (stop) {
            flush_run();
            emit_pending_from(0);
            clear_candidate();
            s.tag_matched = 0;
            m_run = m_i;
            s.pass_through = true;
            return;
        }
        release();
        step('<');
    }

    void marker_complete(std::string_view name)
    {
        const bool continues = name == "CHECK:" || name == "PAIR:" || name == "GOAL:";
        if (s.candidate == TrailerKind::FollowUps) {
            s.released += s.pending.size() - s.line_start;
            hand_on_line(3);
            s.trailer_continues = continues;
        } else {
            s.trailer_state = 3;
            limit_check(false);
        }
        s.blank_since_marker = false;
    }

    MarkerScan& s;
    std::string_view m_piece;
    MarkerOutput m_out;
    size_t m_i = 0;
    size_t m_run = 0;
};

} // namespace

MarkerScan marker_scan_new()
{
    MarkerScan scan;
    scan.pending.reserve(MARKER_PENDING_LIMIT);
    return scan;
}

void turn_markers_parse(MarkerScan& scan, std::string_view piece, MarkerOutput out)
{
    if (piece.empty())
        return;
    scan.fed = true;
    if (scan.pass_through) {
        out(piece);
        return;
    }
    if (scan.swallow) {
        scan.pending.append(piece);
        return;
    }
    Parse(scan, piece, out).run();
}

void turn_markers_reset(MarkerScan& scan)
{
    scan.pending.clear();
    scan.line_start = 0;
    scan.released = 0;
    scan.bracket_line = false;
    scan.trailer_continues = false;
    scan.trailer_state = 0;
    scan.candidate = TrailerKind::None;
    scan.block_closed = false;
    scan.block_ended_in_string = false;
    scan.swallow = false;
    scan.pass_through = true;
}

bool turn_markers_match_name(std::string_view text)
{
    for (std::string_view name : MARKER_NAMES)
        if (text == name)
            return true;
    return false;
}

} // namespace quarnel::ai
