#include "agent/memory/dream_notices.h"

#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace {

using namespace quarnel;

struct RussianScope {
    RussianScope() { state::set_ui_language(state::UiLanguage::Russian); }
    ~RussianScope() { state::set_ui_language(state::UiLanguage::English); }
};

TEST(DreamNotices, EnglishAndRussianTexts)
{
    EXPECT_EQ(agent::auto_dream_failed_notice("Resource temporarily unavailable"),
              "auto-dream did not start: Resource temporarily unavailable");
    EXPECT_EQ(agent::auto_dream_no_pass_notice(7), "auto-dream: no pass #7");
    EXPECT_EQ(agent::auto_dream_no_pass_notice(255), "auto-dream: no pass #255");
    RussianScope russian;
    EXPECT_EQ(agent::auto_dream_failed_notice("EAGAIN"), "auto-dream не запустился: EAGAIN");
    EXPECT_EQ(agent::auto_dream_no_pass_notice(7), "auto-dream: нет прогона №7");
}

} // namespace
