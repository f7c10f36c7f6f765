// The input decoder on exact bytes: every event written as one short line, so a table of inputs
// and expected lines reads as the protocol does.

#include "console/input_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarnel::console {
namespace {

std::string key_name(const KeyEvent& key)
{
    static const char* const NAMES[] = {"Char", "Enter", "Tab", "Backspace", "Delete", "Insert", "Esc",
                                        "Up", "Down", "Left", "Right", "Home", "End", "PageUp", "PageDown",
                                        "ScrollUp", "ScrollDown", "Wheel", "MouseDown", "MouseDrag", "MouseUp",
                                        "Click", "PanelClick", "ButtonClick", "F", "None"};
    std::string out;
    if (key.mods & MOD_CTRL)
        out += "Ctrl+";
    if (key.mods & MOD_ALT)
        out += "Alt+";
    if (key.mods & MOD_SHIFT)
        out += "Shift+";
    const KeyCode& code = key.code;
    out += NAMES[size_t(code.tag())];
    switch (code.tag()) {
    case KeyTag::Char: out += " U+" + std::to_string(uint32_t(code.ch())); break;
    case KeyTag::F: out += std::to_string(code.n()); break;
    case KeyTag::Wheel: out += std::string(code.up() ? " up " : " down ") + std::to_string(code.col()) + "," + std::to_string(code.row()); break;
    case KeyTag::MouseDown:
    case KeyTag::MouseDrag:
    case KeyTag::MouseUp: out += " " + std::to_string(code.col()) + "," + std::to_string(code.row()); break;
    default: break;
    }
    return out;
}

std::string event_line(const InputEvent& event)
{
    switch (event.kind) {
    case InputKind::Key: return key_name(event.key);
    case InputKind::Paste: return "Paste[" + std::string(event.text) + "]";
    case InputKind::Focus: return event.flag ? "FocusIn" : "FocusOut";
    case InputKind::Resize: return "Resize " + std::to_string(event.cols) + "x" + std::to_string(event.rows);
    case InputKind::Background: return event.flag ? "Light" : "Dark";
    case InputKind::NotesReply: return "Notes[" + std::string(event.text) + "]";
    case InputKind::TerminalVersion: return "Version[" + std::string(event.text) + "]";
    case InputKind::Pending: return "Pending";
    }
    return "?";
}

// Feeds each batch and drains after it; "|" marks the end of one drain.
std::vector<std::string> decode_batches(InputDecoder& decoder, const std::vector<std::string>& batches)
{
    std::vector<std::string> lines;
    for (const std::string& batch : batches) {
        input_feed_bytes(decoder, batch);
        for (InputEvent event = input_decode(decoder); event.kind != InputKind::Pending; event = input_decode(decoder))
            lines.push_back(event_line(event));
        lines.push_back("|");
    }
    return lines;
}

std::vector<std::string> decode_batches(const std::vector<std::string>& batches)
{
    InputDecoder decoder;
    return decode_batches(decoder, batches);
}

struct DecodeCase {
    std::string bytes;
    std::vector<std::string> events;
};

// Each input in one read, and the events it gives; a wait at the end runs out.
const DecodeCase ONE_BATCH_CASES[] = {
    {"a\xc3\xa9\xe4\xb8\x80", {"Char U+97", "Char U+233", "Char U+19968"}},
    // ESC ESC at the end waits: Esc pressed before an arrow may see its bytes in the next read.
    {"\x1b\x1b", {"Alt+Esc"}},
    {"\x1b\x1bx", {"Alt+Esc", "Char U+120"}},
    {"\x1b\x1b[D", {"Esc", "Left"}},
    {"\x1b\x1bOD", {"Esc", "Left"}},
    {"a\x1b\x1b[1;5Cb", {"Char U+97", "Esc", "Ctrl+Right", "Char U+98"}},
    {"\x1b\x1b\x1b[D", {"Alt+Esc", "Left"}},
    {"\x1b", {"Esc"}},
    {"\x1b" "a", {"Alt+Char U+97"}},
    {"\x1b\x7f", {"Alt+Backspace"}},
    {"\x08", {"Ctrl+Char U+104"}},
    {std::string("\0", 1), {"Char U+0"}},
    {"\x01\x1a\x1f\x09\x0d\x7f", {"Ctrl+Char U+97", "Ctrl+Char U+122", "Ctrl+Char U+95", "Tab", "Enter", "Backspace"}},
    {"\x1b[1;5A", {"Ctrl+Up"}},
    {"\x1b[1;9A", {"Up"}},
    {"\x1b[3;5~", {"Ctrl+Delete"}},
    {"\x1b[97;5u", {"Ctrl+Char U+97"}},
    // Ctrl+M apart from Enter: the kitty form and xterm's modifyOtherKeys form.
    {"\x1b[109;5u\x1b[27;5;109~\x1b[27;1;13~", {"Ctrl+Char U+109", "Ctrl+Char U+109", "Enter"}},
    {"\x1b[27;5~\x1b[27~", {}},
    {"\x1b[97;1:3u", {}},
    {"\x1b[57376u", {"F13"}},
    {"\x1b[13u\x1b[27u\x1b[9;2u", {"Enter", "Esc", "Shift+Tab"}},
    {"\x1b[Z\x1b[1;3Z", {"Shift+Tab", "Shift+Tab"}},
    {"\x1b[2~\x1b[5~\x1b[6~\x1b[7~\x1b[8~\x1b[15~\x1b[17~\x1b[24~\x1b[26~\x1b[16~", {"Insert", "PageUp", "PageDown", "Home", "End", "F5", "F6", "F12", "F14"}},
    {"\x1bOA\x1bOP\x1bOS\x1bOx", {"Up", "F1", "F4"}},
    {"\x1b[H\x1b[F\x1b[2;2P", {"Home", "End", "Shift+F1"}},
    {"\x1b[<0;1;1M", {"MouseDown 0,0"}},
    {"\x1b[<0;0;0M", {"MouseDown 0,0"}},
    {"\x1b[<0;7;3m\x1b[<32;10;5M", {"MouseUp 6,2", "MouseDrag 9,4"}},
    {"\x1b[<64;2;2M\x1b[<65;2;2M", {"Wheel up 1,1", "Wheel down 1,1"}},
    {"\x1b[<2;5;5M\x1b[<4;5;5M\x1b[<0;5M\x1b[<35;5;5M", {}},
    {"\x1b[48;50;120;0;0t", {"Resize 120x50"}},
    {"\x1b[48;50t\x1b[8;50;120t\x1b[48;70000;10t", {}},
    {"\x1b[I\x1b[O", {"FocusIn", "FocusOut"}},
    {"\x1b[?1u\x1b[>1;2c\x1b[=5u", {}},
    {"\x1b[200~hello\nworld\x1b[201~", {"Paste[hello\nworld]"}},
    {"\x1b[200~\xff\x1b[201~", {"Paste[]"}},
    {"\x1bP>|xterm(390)\x1b\\", {"Version[xterm(390)]"}},
    {"\x1bP>|kitty\x9c", {"Version[kitty]"}},
    {"\x1b]777;drovik;notes;hi there\x07", {"Notes[hi there]"}},
    // A notes sequence inside a paste is pasted text, never a message of the terminal.
    {"\x1b[200~\x1b]777;drovik;notes;reply;k=1\x07\x1b[201~", {"Paste[\x1b]777;drovik;notes;reply;k=1\x07]"}},
    {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\", {"Light"}},
    {"\x1b]11;#fff\x07", {"Light"}},
    {"\x1b]11;rgb:0000/0000/0000\x07", {"Dark"}},
    {"\x1b]11;rgba:1/2/3/4\x07", {"Dark"}},
    {"\x1b]11;#ffff\x07", {}},
    {"\x1b]11;rgb:zz/00/00\x07", {}},
    {"\x1b[1;5X", {}},
    {"\x80\xc3(x", {"Char U+120"}},
};

// The events of the batches fed in turn, with no marks between drains, then the key that a wait
// left at the end becomes once it runs out.
std::vector<std::string> events_after_wait(const std::vector<std::string>& batches)
{
    InputDecoder decoder;
    std::vector<std::string> events;
    for (std::string& line : decode_batches(decoder, batches))
        if (line != "|")
            events.push_back(std::move(line));
    if (input_lone_esc_wait(decoder))
        events.push_back(key_name(input_take_lone_esc(decoder)));
    return events;
}

TEST(InputDecode, OneBatchTable)
{
    for (const DecodeCase& c : ONE_BATCH_CASES)
        EXPECT_EQ(events_after_wait({c.bytes}), c.events) << testing::PrintToString(c.bytes);
}

// The terminal may hand any input over in two reads, split after any byte; the second read comes
// before a wait runs out. The events are those of the input in one read.
TEST(InputDecode, AnInputSplitAtAnyByteGivesTheEventsOfTheWhole)
{
    for (const DecodeCase& c : ONE_BATCH_CASES)
        for (size_t at = 1; at < c.bytes.size(); ++at)
            EXPECT_EQ(events_after_wait({c.bytes.substr(0, at), c.bytes.substr(at)}), c.events)
                << testing::PrintToString(c.bytes) << " split after " << at << " bytes";
}

TEST(InputDecode, SequencesSplitAcrossBatchesWait)
{
    // A paste waits for its end marker however long it is, across batches.
    EXPECT_EQ(decode_batches({"\x1b[200~abc", std::string(70000, 'x'), "\x1b[20", "1~z"}),
              (std::vector<std::string>{"|", "|", "|", "Paste[abc" + std::string(70000, 'x') + "]", "Char U+122", "|"}));
    // ESC [ at the end waits with no time-out; x after it ends a CSI whose final is unknown.
    EXPECT_EQ(decode_batches({"\x1b[", "xy"}), (std::vector<std::string>{"|", "Char U+121", "|"}));
    // Alt+O waits for the next byte; an unknown letter takes both down with it.
    EXPECT_EQ(decode_batches({"\x1bO", "zq"}), (std::vector<std::string>{"|", "Char U+113", "|"}));
    // A UTF-8 character split between batches.
    EXPECT_EQ(decode_batches({"\xe4\xb8", "\x80"}), (std::vector<std::string>{"|", "Char U+19968", "|"}));
}

TEST(InputDecode, ABadByteInsideACsiDropsOnlyTheEsc)
{
    EXPECT_EQ(decode_batches({"\x1b[1\x01" "a"}), (std::vector<std::string>{"Char U+91", "Char U+49", "Ctrl+Char U+97", "Char U+97", "|"}));
}

TEST(InputDecode, UnterminatedRepliesLoseTheirLimit)
{
    // A version reply of 200 bytes without ST loses its first 128 bytes.
    const std::string reply = "\x1bP>|" + std::string(196, 'v');
    std::vector<std::string> lines = decode_batches({reply});
    EXPECT_EQ(lines.size(), 200u - 128u + 1u);
    EXPECT_EQ(lines.front(), "Char U+118");
    // A colour reply without terminator within 64 bytes loses 64.
    lines = decode_batches({"\x1b]11;" + std::string(70, '1')});
    EXPECT_EQ(lines.size(), 75u - 64u + 1u);
    // Shorter ones wait for the rest.
    EXPECT_EQ(decode_batches({"\x1b]11;rgb:ff", "ff/ffff/ffff\x07"}), (std::vector<std::string>{"|", "Light", "|"}));
    EXPECT_EQ(decode_batches({"\x1b]777;drovik;no", "tes;x\x1b", "\\"}), (std::vector<std::string>{"|", "|", "Notes[x]", "|"}));
}

TEST(InputDecode, OtherOscAndDcsAreAltKeys)
{
    EXPECT_EQ(decode_batches({"\x1b]0x", "\x1bPx"}), (std::vector<std::string>{"Alt+Char U+93", "Char U+48", "Char U+120", "|", "Alt+Char U+80", "Char U+120", "|"}));
}

// Esc pressed right before a key that sends a sequence (an arrow, a kitty key, a mouse report)
// arrives in the same read: the Esc is the Esc key and the sequence its own key, never Alt+Esc
// followed by the rest of the sequence as typed text. An ESC before a plain character stays Alt.
TEST(InputDecode, AnEscBeforeASequenceIsTheEscKey)
{
    struct BatchesCase {
        std::vector<std::string> batches;
        std::vector<std::string> lines;
    };
    const BatchesCase cases[] = {
        {{"\x1b\x1b[D"}, {"Esc", "Left", "|"}},
        {{"\x1b\x1bOD"}, {"Esc", "Left", "|"}},
        {{"\x1b\x1b[1;5C"}, {"Esc", "Ctrl+Right", "|"}},
        {{"\x1b\x1b[27u"}, {"Esc", "Esc", "|"}},
        {{"\x1b\x1b[3~"}, {"Esc", "Delete", "|"}},
        {{"\x1b\x1b[<0;1;1M"}, {"Esc", "MouseDown 0,0", "|"}},
        {{"\x1b\x1b[I"}, {"Esc", "FocusIn", "|"}},
        {{"\x1b\x1b[200~hi\x1b[201~"}, {"Esc", "Paste[hi]", "|"}},
        {{"a\x1b\x1b[Db"}, {"Char U+97", "Esc", "Left", "Char U+98", "|"}},
        // Esc, Esc, Left: the first pair is Alt+Esc as before, the arrow is whole.
        {{"\x1b\x1b\x1b[D"}, {"Alt+Esc", "Left", "|"}},
        // The arrow's sequence may end in the next read; the Esc does not wait for it.
        {{"\x1b\x1b[", "D"}, {"Esc", "|", "Left", "|"}},
        {{"\x1b\x1bO", "D"}, {"Esc", "|", "Left", "|"}},
        // The arrow came in a read of its own before the lone Esc's wait ran out.
        {{"\x1b", "\x1b[D"}, {"|", "Esc", "Left", "|"}},
        // Alt+key is untouched; ESC ESC at a read's end waits for what follows.
        {{"\x1b\x1b", "x"}, {"|", "Alt+Esc", "Char U+120", "|"}},
        {{"\x1b\x1b", "[A"}, {"|", "Esc", "Up", "|"}},
        {{"\x1b\x1bx"}, {"Alt+Esc", "Char U+120", "|"}},
        {{"\x1b" "a\x1b[D"}, {"Alt+Char U+97", "Left", "|"}},
        {{"\x1b[\x1b[D"}, {"Char U+91", "Left", "|"}},
    };
    for (const BatchesCase& c : cases)
        EXPECT_EQ(decode_batches(c.batches), c.lines) << testing::PrintToString(c.batches);

    // Nothing of the pair is left for the lone-Esc timer.
    InputDecoder decoder;
    decode_batches(decoder, {"\x1b\x1b[D"});
    EXPECT_EQ(input_lone_esc_wait(decoder), std::nullopt);
}

TEST(InputLoneEsc, WaitsThenBecomesTheEscKey)
{
    InputDecoder decoder;
    EXPECT_EQ(decode_batches(decoder, {"\x1b"}), (std::vector<std::string>{"|"}));
    EXPECT_EQ(input_lone_esc_wait(decoder), 50);
    EXPECT_EQ(key_name(input_take_lone_esc(decoder)), "Esc");
    EXPECT_EQ(input_lone_esc_wait(decoder), std::nullopt);
    EXPECT_EQ(decode_batches(decoder, {"a"}), (std::vector<std::string>{"Char U+97", "|"}));

    // An ESC that ended a longer batch waits longer.
    InputDecoder longer;
    decode_batches(longer, {"ab\x1b"});
    EXPECT_EQ(input_lone_esc_wait(longer), 300);
}

// ESC ESC at a read's end may be Esc before an arrow whose bytes come next: it waits as a lone ESC
// does, and only then is Alt+Esc.
TEST(InputLoneEsc, EscEscAtTheEndWaitsThenBecomesAltEsc)
{
    InputDecoder decoder;
    EXPECT_EQ(decode_batches(decoder, {"\x1b\x1b"}), (std::vector<std::string>{"|"}));
    EXPECT_EQ(input_lone_esc_wait(decoder), 300);
    EXPECT_EQ(key_name(input_take_lone_esc(decoder)), "Alt+Esc");
    EXPECT_EQ(input_lone_esc_wait(decoder), std::nullopt);
    EXPECT_EQ(decode_batches(decoder, {"a"}), (std::vector<std::string>{"Char U+97", "|"}));

    // One ESC a read: the second read holds one byte, so the short wait.
    InputDecoder two_reads;
    decode_batches(two_reads, {"\x1b", "\x1b"});
    EXPECT_EQ(input_lone_esc_wait(two_reads), 50);
    EXPECT_EQ(key_name(input_take_lone_esc(two_reads)), "Alt+Esc");

    // Three ESC: the first two are Alt+Esc at once, the last waits alone.
    InputDecoder three;
    EXPECT_EQ(decode_batches(three, {"\x1b\x1b\x1b"}), (std::vector<std::string>{"Alt+Esc", "|"}));
    EXPECT_EQ(input_lone_esc_wait(three), 300);
    EXPECT_EQ(key_name(input_take_lone_esc(three)), "Esc");
}

TEST(InputLoneEsc, ASplitMouseReportGetsItsEscBack)
{
    InputDecoder decoder;
    decode_batches(decoder, {"\x1b"});
    input_take_lone_esc(decoder);
    EXPECT_EQ(decode_batches(decoder, {"[<32;10;5M"}), (std::vector<std::string>{"MouseDrag 9,4", "|"}));

    // After a mouse report, an ESC alone at a batch end counts as a tail; a lone `[` then
    // rejoins it.
    InputDecoder after_mouse;
    decode_batches(after_mouse, {"\x1b[<32;1;1M", "\x1b"});
    EXPECT_EQ(input_lone_esc_wait(after_mouse), 300);
    input_take_lone_esc(after_mouse);
    EXPECT_EQ(decode_batches(after_mouse, {"[", "<32;2;2M"}), (std::vector<std::string>{"|", "MouseDrag 1,1", "|"}));

    // Text typed after a taken Esc is not joined.
    InputDecoder typed;
    decode_batches(typed, {"\x1b"});
    input_take_lone_esc(typed);
    EXPECT_EQ(decode_batches(typed, {"[x"}), (std::vector<std::string>{"Char U+91", "Char U+120", "|"}));
}

TEST(InputKeyTables, CsiNumbers)
{
    EXPECT_EQ(csi_u_key(57364), KeyCode::function(1));
    EXPECT_EQ(csi_u_key(57398), KeyCode::function(35));
    EXPECT_EQ(csi_u_key(0xD800), std::nullopt);
    EXPECT_EQ(csi_u_key(0x110000), std::nullopt);
    EXPECT_EQ(csi_tilde_key(9), std::nullopt);
    EXPECT_EQ(csi_tilde_key(22), std::nullopt);
    EXPECT_EQ(csi_tilde_key(23), KeyCode::function(11));
    EXPECT_EQ(input_key_from_bytes("\xc3"), std::nullopt);
    static_assert(uint8_t(KeyTag::F) == 24 && uint8_t(KeyTag::None) == 25 && uint8_t(InputKind::Pending) == 7);
}

} // namespace
} // namespace quarnel::console
