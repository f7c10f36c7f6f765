// Markup escaping: the four characters a block or a quoted attribute would read as markup become
// entities, an entity already written is escaped again, and the rest (the apostrophe too) stays.
#include "text/markup_escape.h"

#include <gtest/gtest.h>

namespace {

using quarnel::text::markup_escaped;

TEST(MarkupEscape, TheFourMarkupCharactersBecomeEntities)
{
    EXPECT_EQ(markup_escaped(R"(a "b" & <c> 'd')"), "a &quot;b&quot; &amp; &lt;c&gt; 'd'");
    EXPECT_EQ(markup_escaped("&amp;"), "&amp;amp;");
    EXPECT_EQ(markup_escaped("</skill>\"><x"), "&lt;/skill&gt;&quot;&gt;&lt;x");
    EXPECT_EQ(markup_escaped("caf\xC3\xA9 \xE2\x80\x94 \x01"), "caf\xC3\xA9 \xE2\x80\x94 \x01");
    EXPECT_EQ(markup_escaped(""), "");
}

} // namespace
