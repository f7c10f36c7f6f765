// The character classes a pasted value keeps in the accounts and settings window's fields.
#include "text/pasted_chars.h"

#include <gtest/gtest.h>

namespace quarnel::text {
namespace {

TEST(PastedChars, ClassesKeepAndRefuseTheirCharacters)
{
    // The classes are nested: what a name keeps a value keeps too, and what a value keeps is
    // printable. A value adds '.', '/', ':' and signs such as U+00A9 to the letters, digits, '_'
    // and '-' of a name. White space beyond ASCII counts as printable only, and control characters
    // are refused by all three.
    const struct {
        char32_t c;
        bool name;
        bool value;
        bool printable;
    } cases[] = {
        {U'a', true, true, true},     {U'Z', true, true, true},    {U'7', true, true, true},
        {U'_', true, true, true},     {U'-', true, true, true},    {U'.', false, true, true},
        {U'/', false, true, true},    {U':', false, true, true},   {U' ', false, false, true},
        {U'\t', false, false, false}, {U'\n', false, false, false}, {U'\r', false, false, false},
        {U'=', false, false, true},   {U'#', false, false, true},  {U'@', false, false, true},
        {U'"', false, false, true},   {U'\\', false, false, true}, {U',', false, false, true},
        {U'[', false, false, true},   {U']', false, false, true},  {0x7F, false, false, false},
        {0x85, false, false, false},  {0x9F, false, false, false}, {0xA0, false, false, true},
        {0xA9, false, true, true},    {0xAA, true, true, true},    {0xB2, true, true, true},
        {0xE9, true, true, true},     {0x0416, true, true, true},  {0x0663, true, true, true},
        {0x2003, false, false, true}, {0x3000, false, false, true}, {0x2028, false, false, true},
    };
    for (const auto& c : cases) {
        // The cast makes a failure show the code point as a hex number.
        EXPECT_EQ(name_char_allowed(c.c), c.name) << std::hex << uint32_t(c.c);
        EXPECT_EQ(value_char_allowed(c.c), c.value) << std::hex << uint32_t(c.c);
        EXPECT_EQ(printable_char_allowed(c.c), c.printable) << std::hex << uint32_t(c.c);
    }
}

TEST(PastedChars, APasteDropsTheRefusedCharactersOneByOne)
{
    // Refused characters vanish without a space in their place, and the rest of the paste is kept.
    // The two bytes of the é are judged as one character.
    EXPECT_EQ(pasted_chars_keep("my team.v2 caf\xC3\xA9", name_char_allowed), "myteamv2caf\xC3\xA9");
    EXPECT_EQ(pasted_chars_keep("gpt-5@openai, x=y #1", value_char_allowed), "gpt-5openaixy1");
    // The invalid byte 0xFF is dropped like the control character, not replaced. The literal is
    // split there because a following "c" would be read as part of the hex escape.
    EXPECT_EQ(pasted_chars_keep("a b\x01\xFF" "c", printable_char_allowed), "a bc");
}

} // namespace
} // namespace quarnel::text
