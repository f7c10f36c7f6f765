// Canonical web addresses and the addresses a session has seen.
#include "accounts/web/url.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::accounts;

TEST(WebUrl, CanonicalText)
{
    const struct {
        std::string_view text;
        std::optional<std::string> canonical;
    } cases[] = {
        {"https://Example.COM/Path?q=A", "https://example.com/Path?q=A"},
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:443", "https://example.com/"},
        {"https://example.com:8443/x#frag", "https://example.com:8443/x"},
        {"http://[::1]:8080/a", "http://[::1]:8080/a"},
        {"https://user:pw@example.com/", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(web_normalize_url(c.text), c.canonical) << c.text;
    EXPECT_EQ(web_normalize_url("https://e.com/" + std::string(16384, 'a')), std::nullopt);
}

TEST(WebUrl, SeenAddressesComeFromWordsOfTheText)
{
    SeenUrls seen;
    url_words_collect(seen, "See (https://a.com/x). Also seehttp://b.com/y;\n"
                            "\"https://c.com/1\"'https://d.com/2' and <https://E.com> `http://f.com/z]},`"
                            "\u00a0https://g.com/nbsp\u3000none");
    const std::set<std::string, std::less<>> expected = {
        "https://a.com/x", "http://b.com/y", "https://c.com/1", "https://d.com/2",
        "https://e.com/",  "http://f.com/z", "https://g.com/nbsp",
    };
    EXPECT_EQ(seen.urls, expected);
}

TEST(WebUrl, SeenSetStopsAtItsBound)
{
    SeenUrls seen;
    std::string text;
    for (size_t i = 0; i < SEEN_URLS_MAX + 10; ++i)
        text += "https://h" + std::to_string(i) + ".com/ ";
    url_words_collect(seen, text);
    EXPECT_EQ(seen.urls.size(), SEEN_URLS_MAX);
    url_words_collect(seen, "https://late.com/");
    EXPECT_EQ(seen.urls.count("https://late.com/"), 0u);
}
