// keys/inquiry_keys.cpp: the question window's keys, by mode and by the row selected.
#include "keys/inquiry_keys.h"

#include <algorithm>

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

using app::Inquiry;
using app::InquiryMode;
using app::InquiryOutcome;
using app::InquiryOutcomeKind;
using app::InquiryQuestion;
using console::KeyEvent;
using console::KeyTag;

InquiryOutcome iq_out(InquiryOutcomeKind kind)
{
    InquiryOutcome out;
    out.kind = kind;
    return out;
}

InquiryOutcome iq_stay() { return iq_out(InquiryOutcomeKind::Stay); }

InquiryOutcome iq_with_answers(InquiryOutcomeKind kind, const Inquiry& inquiry)
{
    InquiryOutcome out = iq_out(kind);
    out.answers = inquiry_collect_answers(inquiry.questions);
    return out;
}

bool iq_plain(const KeyEvent& key, KeyTag tag) { return key.code.tag() == tag && key.mods == 0; }

bool iq_char(const KeyEvent& key) { return key.code.tag() == KeyTag::Char; }

bool iq_plain_char(const KeyEvent& key, char32_t c) { return iq_char(key) && key.mods == 0 && key.code.ch() == c; }

bool iq_ctrl_c(const KeyEvent& key) { return key.is_ctrl('c'); }

bool iq_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool iq_free_selected(const InquiryQuestion& question)
{
    return question.has_free_row() && question.cursor >= question.options.size();
}

void iq_caret_to_end(InquiryQuestion& question) { question.caret = question.free_text.size(); }

void iq_select_free_row(InquiryQuestion& question)
{
    question.cursor = uint8_t(question.options.size());
    iq_caret_to_end(question);
}

void iq_clear_text(InquiryQuestion& question)
{
    question.free_text.clear();
    question.caret = 0;
}

void iq_tab_step(Inquiry& inquiry, bool forward)
{
    const size_t n = inquiry.tab_count();
    inquiry.current = forward ? (inquiry.current + 1) % n : (inquiry.current + n - 1) % n;
}

// The page after the current question, or the submission of a single question.
InquiryOutcome iq_advance(Inquiry& inquiry)
{
    if (inquiry.questions.size() <= 1)
        return iq_with_answers(InquiryOutcomeKind::Submitted, inquiry);
    inquiry.current += 1;
    if (inquiry.current >= inquiry.questions.size())
        inquiry.review_cursor = inquiry.questions.size();
    return iq_stay();
}

// Esc leaving the window: /stop is the only way out of a stop-only one.
InquiryOutcome iq_leave(const Inquiry& inquiry, InquiryOutcomeKind kind)
{
    if (inquiry.stop_only)
        return iq_out(InquiryOutcomeKind::UseStop);
    if (kind == InquiryOutcomeKind::AnsweredInChat)
        return iq_with_answers(kind, inquiry);
    return iq_out(kind);
}

// Enter on a non-empty free row.
InquiryOutcome iq_free_enter(Inquiry& inquiry, InquiryQuestion& question)
{
    if (text::trim_unicode_white_space(question.free_text).empty())
        return iq_stay();
    if (inquiry.stop_only)
        if (std::optional<std::string> command = inquiry_parse_stop_command(question.free_text)) {
            iq_clear_text(question);
            InquiryOutcome out = iq_out(InquiryOutcomeKind::RunCommand);
            out.command = std::move(*command);
            return out;
        }
    // A typed answer replaces a chosen option.
    if (!question.multi)
        question.chosen = 0;
    return iq_advance(inquiry);
}

// A character typed on an option row goes to the free row, when there is one.
InquiryOutcome iq_type_into_free_row(InquiryQuestion& question, char32_t c)
{
    if (question.has_free_row()) {
        iq_select_free_row(question);
        inquiry_insert_char(question, c);
    }
    return iq_stay();
}

// Step 13: an option row selected (Question, GoalOffer, RsiPlan).
InquiryOutcome iq_option_row_key(Inquiry& inquiry, InquiryQuestion& question, const KeyEvent& key)
{
    const size_t rows = question.row_count();
    if (rows == 0)
        return iq_stay();
    const KeyTag tag = key.code.tag();
    if (iq_char(key)) {
        const char32_t c = key.code.ch();
        if (key.mods == 0 && c == ' ' && question.multi) {
            if (question.cursor < question.options.size())
                question.chosen ^= uint8_t(1u << question.cursor);
            return iq_stay();
        }
        if (key.mods == 0 && c >= '1' && c <= '5')
            return inquiry_digit_key(inquiry, c);
        if (key.mods == 0 || key.mods == console::MOD_SHIFT)
            return iq_type_into_free_row(question, c);
        return iq_stay();
    }
    if (iq_plain(key, KeyTag::Enter))
        return inquiry_choose_selected(inquiry);
    if (tag == KeyTag::Esc)
        return iq_leave(inquiry, InquiryOutcomeKind::AnsweredInChat);
    if (iq_plain(key, KeyTag::Up))
        question.cursor = uint8_t((question.cursor + rows - 1) % rows);
    else if (iq_plain(key, KeyTag::Down))
        question.cursor = uint8_t((question.cursor + 1) % rows);
    else if (iq_plain(key, KeyTag::Left))
        iq_tab_step(inquiry, false);
    else if (iq_plain(key, KeyTag::Right))
        iq_tab_step(inquiry, true);
    return iq_stay();
}

// Step 14: the free row selected (the same modes).
InquiryOutcome iq_free_row_key(Inquiry& inquiry, InquiryQuestion& question, const KeyEvent& key)
{
    const KeyTag tag = key.code.tag();
    if (iq_plain(key, KeyTag::Enter))
        return iq_free_enter(inquiry, question);
    if (tag == KeyTag::Esc) {
        if (!question.free_text.empty()) {
            iq_clear_text(question);
            return iq_stay();
        }
        return iq_leave(inquiry, InquiryOutcomeKind::AnsweredInChat);
    }
    // A question without options has nowhere to move to.
    if (iq_plain(key, KeyTag::Up)) {
        if (!question.options.empty())
            question.cursor = uint8_t(question.options.size() - 1);
        return iq_stay();
    }
    if (iq_plain(key, KeyTag::Down)) {
        if (!question.options.empty())
            question.cursor = 0;
        return iq_stay();
    }
    if ((iq_plain(key, KeyTag::Left) || iq_plain(key, KeyTag::Right)) && question.free_text.empty()) {
        iq_tab_step(inquiry, tag == KeyTag::Right);
        return iq_stay();
    }
    inquiry_edit_key(question, key);
    return iq_stay();
}

// Step 16: a ChoiceOffer.
InquiryOutcome iq_choice_offer_key(Inquiry& inquiry, const KeyEvent& key)
{
    if (inquiry.questions.empty())
        return iq_stay();
    InquiryQuestion& question = inquiry.questions.front();
    const size_t options = question.options.size();
    const size_t rows = question.row_count();
    if (rows == 0)
        return iq_stay();
    const KeyTag tag = key.code.tag();
    auto picked = [](uint8_t bits) {
        InquiryOutcome out = iq_out(InquiryOutcomeKind::Picked);
        out.chosen = bits;
        return out;
    };
    if (iq_char(key)) {
        const char32_t c = key.code.ch();
        if (key.mods != 0)
            return iq_stay();
        if (c == ' ') {
            if (question.multi && question.cursor < options)
                question.chosen ^= uint8_t(1u << question.cursor);
        } else if (c >= '1' && c <= '5' && size_t(c - '1') < options) {
            const uint8_t k = uint8_t(c - '1');
            question.cursor = k;
            if (!question.multi)
                return picked(uint8_t(1u << k));
            question.chosen ^= uint8_t(1u << k);
        }
        return iq_stay();
    }
    if (iq_plain(key, KeyTag::Enter)) {
        if (question.multi)
            return question.chosen != 0 ? picked(question.chosen) : iq_out(InquiryOutcomeKind::Skipped);
        if (question.cursor < options)
            return picked(uint8_t(1u << question.cursor));
        return iq_out(InquiryOutcomeKind::Skipped);
    }
    if (tag == KeyTag::Esc)
        return iq_out(InquiryOutcomeKind::Skipped);
    if (iq_plain(key, KeyTag::Down) || iq_plain(key, KeyTag::Tab))
        question.cursor = uint8_t((question.cursor + 1) % rows);
    else if (iq_plain(key, KeyTag::Up) || (tag == KeyTag::Tab && key.mods == console::MOD_SHIFT))
        question.cursor = uint8_t((question.cursor + rows - 1) % rows);
    else if (tag == KeyTag::Home)
        question.cursor = 0;
    else if (tag == KeyTag::End)
        question.cursor = uint8_t(std::min(options, rows - 1));
    return iq_stay();
}

// Step 17: a Startup question.
InquiryOutcome iq_startup_key(Inquiry& inquiry, const KeyEvent& key)
{
    if (inquiry.current >= inquiry.questions.size())
        return iq_stay();
    InquiryQuestion& question = inquiry.questions[inquiry.current];
    const size_t rows = question.row_count();
    if (rows == 0)
        return iq_stay();
    const KeyTag tag = key.code.tag();
    if (iq_free_selected(question)) {
        if (tag == KeyTag::Esc) {
            if (!question.free_text.empty()) {
                iq_clear_text(question);
                return iq_stay();
            }
            return iq_leave(inquiry, InquiryOutcomeKind::Exit);
        }
        if (iq_plain(key, KeyTag::Enter))
            return iq_free_enter(inquiry, question);
        if (iq_plain(key, KeyTag::Up)) {
            if (!question.options.empty())
                question.cursor = uint8_t(question.options.size() - 1);
            return iq_stay();
        }
        inquiry_edit_key(question, key);
        return iq_stay();
    }
    if (tag == KeyTag::Esc)
        return iq_leave(inquiry, InquiryOutcomeKind::Exit);
    if (iq_char(key)) {
        const char32_t c = key.code.ch();
        if (key.mods == 0 && c == '/' && inquiry.stop_only)
            return iq_out(InquiryOutcomeKind::OpenCommandLine);
        if (key.mods == 0 && iq_digit(c)) {
            if (c >= '1' && c <= '5') {
                const size_t k = size_t(c - '1');
                if (k < question.options.size()) {
                    question.cursor = uint8_t(k);
                    return inquiry_startup_choose(inquiry);
                }
                if (k == question.options.size() && question.has_free_row())
                    iq_select_free_row(question);
            }
            return iq_stay();
        }
        if (question.options_only)
            return iq_stay();
        if (key.mods == 0 || (key.mods == console::MOD_SHIFT && !iq_digit(c)))
            return iq_type_into_free_row(question, c);
        return iq_stay();
    }
    if (iq_plain(key, KeyTag::Enter))
        return inquiry_startup_choose(inquiry);
    if (iq_plain(key, KeyTag::Up) && question.cursor > 0)
        question.cursor -= 1;
    else if (iq_plain(key, KeyTag::Down) && size_t(question.cursor) + 1 < rows)
        question.cursor += 1;
    return iq_stay();
}

size_t iq_prev_char(std::string_view text, size_t pos) { return pos == 0 ? 0 : text::utf8_floor_boundary(text, pos - 1); }

size_t iq_next_char(std::string_view text, size_t pos)
{
    if (pos >= text.size())
        return text.size();
    const text::Utf8Step step = text::utf8_decode_at(text, pos);
    return pos + (step.length == 0 ? 1 : step.length);
}

} // namespace

InquiryOutcome inquiry_handle_key(Inquiry& inquiry, const KeyEvent& key)
{
    const size_t q = inquiry.questions.size();
    if (q == 0 || inquiry.mode == InquiryMode::None)
        return iq_stay();
    if (inquiry.current > q || (q == 1 && inquiry.current > 0))
        inquiry.current = 0;
    const bool on_question = !inquiry.on_review();
    InquiryQuestion* shown = on_question ? &inquiry.questions[inquiry.current] : nullptr;

    if (iq_ctrl_c(key)) {
        if (inquiry.mode == InquiryMode::ChoiceOffer)
            return iq_out(InquiryOutcomeKind::Skipped);
        if (!inquiry.stop_only)
            return iq_out(inquiry.mode == InquiryMode::Startup ? InquiryOutcomeKind::Exit
                                                                : InquiryOutcomeKind::Cancelled);
        if (shown && iq_free_selected(*shown) && !shown->free_text.empty()) {
            iq_clear_text(*shown);
            return iq_stay();
        }
        return iq_out(InquiryOutcomeKind::UseStop);
    }
    inquiry.hit_rows.clear();
    if (inquiry.mode == InquiryMode::ChoiceOffer)
        return iq_choice_offer_key(inquiry, key);
    if (inquiry.mode == InquiryMode::Startup)
        return iq_startup_key(inquiry, key);
    if (iq_plain_char(key, '/') && inquiry.stop_only && !(shown && iq_free_selected(*shown)))
        return iq_out(InquiryOutcomeKind::OpenCommandLine);
    if (iq_plain(key, KeyTag::Tab)) {
        iq_tab_step(inquiry, true);
        return iq_stay();
    }
    if (key.code.tag() == KeyTag::Tab && key.mods == console::MOD_SHIFT) {
        iq_tab_step(inquiry, false);
        return iq_stay();
    }
    if (!shown)
        return inquiry_review_key(inquiry, key);
    if (iq_free_selected(*shown))
        return iq_free_row_key(inquiry, *shown, key);
    return iq_option_row_key(inquiry, *shown, key);
}

InquiryOutcome inquiry_review_key(Inquiry& inquiry, const KeyEvent& key)
{
    const size_t q = inquiry.questions.size();
    const KeyTag tag = key.code.tag();
    if (iq_char(key) && key.mods == 0) {
        const char32_t c = key.code.ch();
        if (c >= '1' && c <= '4' && size_t(c - '1') < q)
            inquiry.current = size_t(c - '1');
        return iq_stay();
    }
    if (iq_plain(key, KeyTag::Enter)) {
        if (inquiry.review_cursor < q) {
            inquiry.current = inquiry.review_cursor;
            return iq_stay();
        }
        for (size_t i = 0; i < q; ++i)
            if (inquiry.questions[i].options_only && !app::inquiry_question_answered(inquiry.questions[i])) {
                inquiry.current = i;
                return iq_stay();
            }
        return iq_with_answers(InquiryOutcomeKind::Submitted, inquiry);
    }
    if (tag == KeyTag::Esc)
        return iq_leave(inquiry, InquiryOutcomeKind::AnsweredInChat);
    if (iq_plain(key, KeyTag::Up))
        inquiry.review_cursor = (inquiry.review_cursor + q) % (q + 1);
    else if (iq_plain(key, KeyTag::Down))
        inquiry.review_cursor = (inquiry.review_cursor + 1) % (q + 1);
    else if (iq_plain(key, KeyTag::Left))
        iq_tab_step(inquiry, false);
    else if (iq_plain(key, KeyTag::Right))
        iq_tab_step(inquiry, true);
    return iq_stay();
}

InquiryOutcome inquiry_digit_key(Inquiry& inquiry, char32_t digit)
{
    if (inquiry.current >= inquiry.questions.size() || digit < '1' || digit > '9')
        return iq_stay();
    InquiryQuestion& question = inquiry.questions[inquiry.current];
    const size_t k = size_t(digit - '1');
    if (k >= question.row_count())
        return iq_stay();
    question.cursor = uint8_t(k);
    if (k >= question.options.size())
        iq_caret_to_end(question);
    else if (question.multi)
        question.chosen ^= uint8_t(1u << k);
    return iq_stay();
}

InquiryOutcome inquiry_choose_selected(Inquiry& inquiry)
{
    if (inquiry.current >= inquiry.questions.size())
        return iq_stay();
    InquiryQuestion& question = inquiry.questions[inquiry.current];
    if (question.cursor >= question.options.size())
        return iq_stay();
    const uint8_t bit = uint8_t(1u << question.cursor);
    if (!question.multi) {
        question.chosen = bit;
        iq_clear_text(question);
    } else if (question.chosen == 0) {
        question.chosen = bit;
    }
    return iq_advance(inquiry);
}

InquiryOutcome inquiry_startup_choose(Inquiry& inquiry) { return inquiry_choose_selected(inquiry); }

void inquiry_edit_key(InquiryQuestion& question, const KeyEvent& key)
{
    std::string& text = question.free_text;
    question.caret = std::min(question.caret, text.size());
    const KeyTag tag = key.code.tag();
    if (tag == KeyTag::Char) {
        if (key.mods == 0 || key.mods == console::MOD_SHIFT)
            inquiry_insert_char(question, key.code.ch());
        else if (key.is_ctrl('a'))
            question.caret = 0;
        else if (key.is_ctrl('e'))
            question.caret = text.size();
        else if (key.is_ctrl('u')) {
            text.erase(0, question.caret);
            question.caret = 0;
        }
        return;
    }
    if (key.mods != 0)
        return;
    switch (tag) {
    case KeyTag::Backspace:
        if (question.caret > 0) {
            const size_t from = iq_prev_char(text, question.caret);
            text.erase(from, question.caret - from);
            question.caret = from;
        }
        break;
    case KeyTag::Delete:
        if (question.caret < text.size())
            text.erase(question.caret, iq_next_char(text, question.caret) - question.caret);
        break;
    case KeyTag::Left: question.caret = iq_prev_char(text, question.caret); break;
    case KeyTag::Right: question.caret = iq_next_char(text, question.caret); break;
    case KeyTag::Home: question.caret = 0; break;
    case KeyTag::End: question.caret = text.size(); break;
    default: break;
    }
}

void inquiry_insert_char(InquiryQuestion& question, char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return;
    question.caret = std::min(question.caret, question.free_text.size());
    std::string bytes;
    text::utf8_push(bytes, c);
    question.free_text.insert(question.caret, bytes);
    question.caret += bytes.size();
}

std::optional<std::string> inquiry_parse_stop_command(std::string_view free_text)
{
    const std::string_view trimmed = text::trim_unicode_white_space(free_text);
    constexpr std::string_view STOP = "/stop";
    if (!trimmed.starts_with(STOP))
        return std::nullopt;
    if (trimmed.size() > STOP.size()) {
        const text::Utf8Step next = text::utf8_decode_at(trimmed, STOP.size());
        if (!next.valid || !text::is_unicode_white_space(next.code_point))
            return std::nullopt;
    }
    return std::string(trimmed);
}

std::vector<app::InquiryAnswer> inquiry_collect_answers(const std::vector<InquiryQuestion>& questions)
{
    std::vector<app::InquiryAnswer> answers;
    answers.reserve(questions.size());
    for (const InquiryQuestion& question : questions)
        answers.push_back({question.chosen, std::string(text::trim_unicode_white_space(question.free_text))});
    return answers;
}

} // namespace quarnel::keys
