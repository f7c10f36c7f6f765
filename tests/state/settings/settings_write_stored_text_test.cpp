#include "state/settings/fresh_file.h"
#include "state/settings/load.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

// prompt_button and memory_dream_model are stored as read, so they may hold quotes and
// backslashes; the file written from them must read back to the same texts.
const std::string STORED_TEXTS[] = {R"(say "hi")", R"(it's "x")", R"(C:\run)", R"(it's C:\x")", "trailing\""};

TEST(SettingsKeyBlock, StoredTextsWithQuotesAndBackslashesReadBack)
{
    for (const std::string& text : STORED_TEXTS) {
        Settings record;
        record.prompt_button = text;
        record.memory_dream_model = text;
        std::string file = settings_write_session_toml(record);
        Settings read = settings_parse(file);
        EXPECT_EQ(read.prompt_button, text) << file;
        EXPECT_EQ(read.memory_dream_model, text) << file;
    }
}

} // namespace
} // namespace quarnel::state
