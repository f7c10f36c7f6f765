// Reading answers from standard input line by line, as a question on the terminal does.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {
namespace {

// Standard input reads `bytes` while it lives; the previous input comes back afterwards.
class StdinFrom {
public:
    explicit StdinFrom(std::string_view bytes)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fds[1]);
        m_saved = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        std::clearerr(stdin);
    }
    ~StdinFrom()
    {
        ::dup2(m_saved, 0);
        ::close(m_saved);
        std::clearerr(stdin);
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int m_saved = -1;
};

TEST(StdinReadLine, GivesEachLineWithoutItsNewlineThenNoneAtTheEnd)
{
    struct Case {
        std::string_view input;
        std::vector<std::optional<std::string>> want;
    };
    const Case cases[] = {
        {"yes\nno\n", {"yes", "no", std::nullopt}},
        {"last words", {"last words", std::nullopt}},
        {"", {std::nullopt}},
        {"\n\n", {"", "", std::nullopt}},
        {"y\r\n", {"y\r", std::nullopt}},
        {"да\n", {"да", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const StdinFrom input(c.input);
        for (const std::optional<std::string>& want : c.want)
            EXPECT_EQ(stdin_read_line(), want);
    }
}

} // namespace
} // namespace quarnel::platform
