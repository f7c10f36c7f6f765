// Character references, white space, paragraph ends and links of page text; HTML to text.
#include "tools/web/html_text.h"
#include "tools/web/page_text.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::tools::web {
namespace {

// Small inputs are compared with the exact text or address that page conversion makes of them. The
// tests start with the building blocks, web_text_append, web_text_blank_line and web_link_resolve,
// and then run whole pages through html_to_text. The helpers appended() and html() start from an
// empty result on each call, so no case sees another's text. One test takes its expected addresses
// from a Python child process, so it needs an interpreter that can be run.
std::string appended(std::string_view piece, Preformatted pre = Preformatted::No)
{
    std::string out;
    web_text_append(out, piece, pre);
    return out;
}

TEST(WebPageText, ReferencesDecodeOnlyWhenUnderstood)
{
    // Names are case-sensitive, but the hex marker may be x or X: 65, 0x42 and 0x43 give "ABC". A
    // plus sign before the digits is accepted. Zero, carriage return, surrogates and numbers above
    // 0x10FFFF are no usable characters, so their references stay as written and nothing is lost
    // from the text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a&amp;b", "a&b"},
        {"&AMP;", "&AMP;"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&#+65;", "A"},
        {"&#0;&#13;", "&#0;&#13;"},
        {"&#x110000;", "&#x110000;"},
        {"&#xD800;", "&#xD800;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&hellip;&mdash;&copy;", "\u2026\u2014\u00a9"},
        {"&#;&#x;&unknown;", "&#;&#x;&unknown;"},
        {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
        {"&lt;p&gt;", "<p>"},
        {"a & b", "a & b"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(appended(input), expected) << input;
    // The decoded line feed survives here because of the preformatted mode.
    EXPECT_EQ(appended("x&#10;y", Preformatted::Yes), "x\ny");
    // The decoded no-break spaces are dropped like typed leading blanks, so collapsing must see
    // the decoded characters and not the references.
    EXPECT_EQ(appended("&nbsp;&nbsp;x"), "x");
}

TEST(WebPageText, WhiteSpaceCollapsesUnlessPreformatted)
{
    EXPECT_EQ(appended("a \t\n b"), "a b");
    EXPECT_EQ(appended(" lead"), "lead");
    // The no-break space and the ideographic space form one run and become a single plain space.
    EXPECT_EQ(appended("a\u00a0\u3000b"), "a b");
    // Preformatted text keeps its leading blanks, line feeds and tabs, but loses the carriage
    // return.
    EXPECT_EQ(appended("  a\n\tb\r", Preformatted::Yes), "  a\n\tb");
    EXPECT_EQ(appended("a\u00a0b", Preformatted::Yes), "a\u00a0b");
    // Control characters vanish without leaving a space, including U+0085, which takes two bytes
    // in UTF-8.
    EXPECT_EQ(appended("a\x01\x7f\u0085b", Preformatted::Yes), "ab");
}

TEST(WebPageText, BlankLineEndsAParagraphOnce)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc  ", "abc\n\n"}, {"abc\n", "abc\n\n"}, {"abc\n\n", "abc\n\n"}, {"   ", ""}, {"", ""},
    };
    // The pair is taken by value because web_text_blank_line edits its argument in place. Trailing
    // blanks are removed first, so a buffer of blanks ends up empty and gets no paragraph end.
    for (auto [buffer, expected] : cases) {
        web_text_blank_line(buffer);
        EXPECT_EQ(buffer, expected);
    }
}

TEST(WebPageText, LinksResolveAgainstThePage)
{
    const std::string page = "https://h.example/dir/page.html";
    // The link is trimmed and its references are decoded before it is joined. Dot segments are
    // kept as written. Schemes such as mailto give nothing, and so do an empty link and one with
    // the reference for a tab.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"img/a.png", "https://h.example/dir/img/a.png"},
        {"/x", "https://h.example/x"},
        {"//c.example/y", "https://c.example/y"},
        {"#top", "https://h.example/dir/page.html#top"},
        {"?q=1", "https://h.example/dir/page.html?q=1"},
        {"../a", "https://h.example/dir/../a"},
        {"mailto:someone", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"http://other.example/", "http://other.example/"},
        {"  /spaced  ", "https://h.example/spaced"},
        {"/a&amp;b", "https://h.example/a&b"},
        {"", std::nullopt},
        {"/a&#9;b", std::nullopt},
    };
    for (const auto& [href, expected] : cases)
        EXPECT_EQ(web_link_resolve(href, page), expected) << href;
    // A relative link needs a page address with a scheme to start from; an absolute one, as below,
    // does not look at the page.
    EXPECT_EQ(web_link_resolve("/x", "no-scheme"), std::nullopt);
    EXPECT_EQ(web_link_resolve("https://a.example/", "no-scheme"), "https://a.example/");
    // The page has no path, so a "/" is put between the host and the link.
    EXPECT_EQ(web_link_resolve("x", "https://h.example"), "https://h.example/x");
    EXPECT_EQ(web_link_resolve(std::string(4097, 'a'), page), std::nullopt);
}

// Where no dot segment is left to remove (those are kept as written), a relative link resolves as
// Python's urljoin resolves it: a "/" in the page's query or fragment is no part of its path, and
// a fragment keeps the page's query.
TEST(WebPageText, RelativeLinksAgreeWithPythonUrljoin)
{
    const std::string_view pages[] = {
        "http://docs.test/q/page?from=/a/b", "https://h.example/item?id=5", "https://h.example?from=/x/y",
        "https://h.example/a/b/c?q=1#f/g",   "https://h.example/dir/#top/x", "http://h.example:8080/p/q",
        "https://h.example",
    };
    const std::string_view hrefs[] = {"next.html", "a/b", "/abs", "//c.example/x", "?q=2", "#s", "a?b=/c"};
    // Each line holds a page, a tab and a link. None of the addresses contains a tab or a line
    // feed, so the script can split on both. The last line feed leaves an empty piece, which the
    // script cuts off with [:-1].
    std::string input;
    for (const std::string_view page : pages)
        for (const std::string_view href : hrefs)
            input += std::string(page) + "\t" + std::string(href) + "\n";
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(
        "import sys, urllib.parse\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    page, href = line.split('\\t')\n"
        "    print(urllib.parse.urljoin(page, href))\n",
        input);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const std::vector<std::string> joined = quarnel::test::output_lines(out.out);
    // 7 pages by 7 links must give 49 lines. The loop below indexes the lines without a check, so
    // a short output has to stop the test here.
    ASSERT_EQ(joined.size(), std::size(pages) * std::size(hrefs));
    // The loops must nest as they did when the input was written, or rows would be compared with
    // the wrong pair.
    size_t row = 0;
    for (const std::string_view page : pages)
        for (const std::string_view href : hrefs)
            EXPECT_EQ(web_link_resolve(href, page), joined[row++]) << page << " + " << href;
}

// A failed conversion is recorded as a test failure and then replaced by an empty HtmlText, so the
// remaining cases of a table still run.
HtmlText html(std::string_view page, std::string_view url = "https://site.example/")
{
    auto out = html_to_text(page, url);
    EXPECT_TRUE(out.has_value());
    return out.value_or(HtmlText{});
}

TEST(WebHtmlText, BlocksListsHeadingsAndLinks)
{
    // Skipped elements nest: the first </nav> closes the inner one, so "c" is dropped too. Code
    // inside a pre block gets the fence but no backticks. An unclosed comment hides the rest of
    // the page. References are decoded after tags are recognised, so "&lt;tag&gt;" stays visible
    // as text.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<p>One</p><p>Two</p>", "One\n\nTwo"},
        {"<ul><li>a</li><li>b</li></ul>", "- a\n- b"},
        {"<h2>Title</h2>more", "## Title\n\nmore"},
        {"<a href=\"/x\">link</a>", "link (https://site.example/x)"},
        {"<a href='mailto:a@b'>mail</a>", "mail"},
        {"<a href = \"/x\">spaced</a>", "spaced"},
        {"<pre>  a\n b</pre>", "```\n  a\n b\n\n```"},
        {"use <code>x</code> now", "use `x` now"},
        {"<pre><code>x</code></pre>", "```\nx\n\n```"},
        {"<script>if (a < b) {}</script>after", "after"},
        {"<SCRIPT>x</script >after", "after"},
        {"<nav>a<nav>b</nav>c</nav>after", "after"},
        {"<!DOCTYPE html><?xml version=\"1.0\"?>text", "text"},
        {"1 < 2", "1 < 2"},
        {"a <3 b", "a <3 b"},
        {"keep<!-- never closed", "keep"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
        {"x<br>y", "x\ny"},
        {"&lt;tag&gt; &#x41;", "<tag> A"},
    };
    for (const auto& [page, body] : cases)
        EXPECT_EQ(html(page).body, body) << page;
}

// A "<" that opens no tag is a character, "<!-->" and "<!--->" are empty comments, and a quote
// opens a quoted part only at the start of a value: none of them hides or shows markup as text.
TEST(WebHtmlText, TagsAndCommentsEndWhereABrowserEndsThem)
{
    // In the first row, a "<" taken as a tag would make the apostrophe of "it's" open a quote that
    // runs into the script and spills its code into the text. In the alt== row the value starts
    // with the second "=", so the quote after it is an ordinary character and the next ">" ends
    // the tag.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<p>if a < b, it's fine</p><script>var token = 'SECRET_JS';</script><p>Don't stop</p><p>end</p>",
         "if a < b, it's fine\n\nDon't stop\n\nend"},
        {"1 < 2</p><p>next", "1 < 2\n\nnext"},
        {"x <= y, <3 and <> z<br>w", "x <= y, <3 and <> z\nw"},
        {"<!-->visible<p>after</p>", "visible\n\nafter"},
        {"<p>a</p><!--->b<p>c</p>", "a\n\nb\n\nc"},
        {"<!---->x<!-- <p>hidden</p> -->y", "xy"},
        {"<p><img alt=Don't src=x.png>Hello</p><p>World's end</p>", "Hello\n\nWorld's end"},
        {"<p><span class=a\"b>quoted</span> text</p><p>Lost \"paragraph\"</p><p>tail</p>",
         "quoted text\n\nLost \"paragraph\"\n\ntail"},
        {"<p><b x'y=1>bold</b> and 'quoted'</p>", "bold and 'quoted'"},
        {"<img alt==\"b>seen<p>kept</p>", "seen\n\nkept"},
        {"<div title='a>b' data-x = \"c>d\">after</div>", "after"},
        {"<a title=x href=\"/y\">link</a>", "link (https://site.example/y)"},
    };
    for (const auto& [page, body] : cases)
        EXPECT_EQ(html(page).body, body) << page;
}

TEST(WebHtmlText, HeadIsDroppedButTitlesAreKept)
{
    EXPECT_EQ(html("<head><title>T</title><meta x>junk</head><body>b</body>"), (HtmlText{"T", "b"}));
    // Loose text in an unclosed head is dropped to the end of the page; the title found before it
    // is still returned.
    EXPECT_EQ(html("<head><title>T</title>never closed"), (HtmlText{"T", ""}));
    // Without </head> (valid HTML) the body's first element, or <body>, ends the head.
    EXPECT_EQ(html("<head><title>T</title>never closed <p>b"), (HtmlText{"T", "b"}));
    EXPECT_EQ(html("<html><head><meta charset=utf-8><link rel=x><title>T</title><body>text<p>more"),
              (HtmlText{"T", "text\n\nmore"}));
    EXPECT_EQ(html("<head><title>T</title><script>x</script><h1>Top</h1>b"), (HtmlText{"T", "# Top\n\nb"}));
    // Tags inside a title are removed and their text is kept.
    EXPECT_EQ(html("<head><title>T <b>bold</b></title></head>b"), (HtmlText{"T bold", "b"}));
    // Texts of several titles are joined without a separator, and the one inside the svg goes
    // there too, not into the body.
    EXPECT_EQ(html("<title>A</title><svg><title>B</title></svg>text"), (HtmlText{"AB", "text"}));
}

TEST(WebHtmlText, SizeLimitsFailWithTheirTexts)
{
    const std::string big(HTML_TEXT_MAX_BYTES + 1, 'a');
    EXPECT_EQ(html_to_text(big, "https://a.example/").error(), "HTML page exceeds the 8 MiB conversion limit");
    // The limit is inclusive: a page of exactly this size converts, and one byte more fails.
    EXPECT_TRUE(html_to_text(std::string(HTML_TEXT_MAX_BYTES, 'a'), "https://a.example/").has_value());
}

} // namespace
} // namespace quarnel::tools::web
