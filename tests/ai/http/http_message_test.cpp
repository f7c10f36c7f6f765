// Request heads, the answer parser fed in any pieces, chunk sizes and duration texts.
#include <gtest/gtest.h>

#include "ai/http/message.h"
#include "ai/http/response_reader.h"

namespace quarnel::ai::http {
namespace {

// Holds what is left after an answer has been fed to a ResponseReader: the outcome of the last
// parse call, the reader with its status, headers and framing, and the decoded body. The reader
// takes raw bytes from its pending buffer and appends body bytes to a string the caller owns, so
// the tests can check both sides separately.
struct Parsed {
    HttpResult<void> result;
    ResponseReader reader;
    std::string body;
};

// Feeds the answer in pieces of `piece` bytes, as reads would deliver it.
Parsed parse_in_pieces(const std::string& answer, size_t piece, bool head_request = false)
{
    Parsed out;
    // Must be set before the first parse, since the reader needs it when the head ends to know
    // that no body follows, whatever length is declared.
    out.reader.head_request = head_request;
    for (size_t at = 0; at < answer.size(); at += piece) {
        out.reader.pending.append(answer.substr(at, piece));
        out.result = response_reader_parse(out.reader, out.body);
        // Stops at the first error, or when the answer is complete; Done counts only together with
        // head_done. Pieces after that point are not fed. A body that runs to the close never gets
        // to Done, so there the loop feeds all the input.
        if (!out.result || (out.reader.framing == Framing::Done && out.reader.head_done))
            break;
    }
    return out;
}

TEST(ResponseReader, AnswersParseTheSameWholeOrOneByteAtATime)
{
    struct Case {
        const char* name;
        std::string answer;
        bool head_request;
        uint16_t status;
        std::string body;
        Framing framing;
        bool leftover;
    };
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // Chunk sizes are hexadecimal: 1A brings the 26 letters and 3 brings xyz, and the extensions
    // after the semicolon are ignored. A 204, a 304 and the answer to HEAD are complete once their
    // head ends, even with a length or a chunked coding declared. A length of -1 cannot be read
    // and counts as no length, so the body runs to the close.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", false, 200, "hello", Framing::Done, false},
        {"interim heads skipped", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nlink: x\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok",
         false, 200, "ok", Framing::Done, false},
        {"chunked with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1A;ext=1\r\n" + letters + "\r\n3 ; a=b\r\nxyz\r\n0\r\nx-trailer: 1\r\n\r\n",
         false, 200, letters + "xyz", Framing::Done, false},
        {"identity coding uses the length", "HTTP/1.1 200 OK\r\ntransfer-encoding: identity\r\ncontent-length: 3\r\n\r\nabc",
         false, 200, "abc", Framing::Done, false},
        {"204 ignores its length", "HTTP/1.1 204 No Content\r\ncontent-length: 10\r\n\r\n", false, 204, "", Framing::Done, false},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\ntransfer-encoding: chunked\r\n\r\n", false, 304, "", Framing::Done, false},
        {"HEAD has no body", "HTTP/1.1 200 OK\r\ncontent-length: 5000\r\n\r\n", true, 200, "", Framing::Done, false},
        {"no length runs to the close", "HTTP/1.0 200 OK\r\n\r\nuntil the end", false, 200, "until the end", Framing::UntilClose, false},
        {"unreadable length runs to the close", "HTTP/1.1 200 OK\r\ncontent-length: -1\r\n\r\nx", false, 200, "x", Framing::UntilClose, false},
        {"plus sign accepted", "HTTP/1.1 200 OK\r\ncontent-length: +2\r\n\r\nok", false, 200, "ok", Framing::Done, false},
        {"bytes after the answer", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nokEXTRA", false, 200, "ok", Framing::Done, true},
        {"zero length", "HTTP/1.1 500 Oops\r\ncontent-length: 0\r\n\r\n", false, 500, "", Framing::Done, false},
    };
    for (const Case& c : cases) {
        // One pass delivers the whole answer in a single piece and the other splits it at every
        // byte, so each line end and chunk border falls between two reads at some point.
        for (const size_t piece : {c.answer.size(), size_t(1)}) {
            // Bytes after the answer show up only when they arrive with its last byte.
            if (c.leftover && piece == 1)
                continue;
            const Parsed p = parse_in_pieces(c.answer, piece, c.head_request);
            ASSERT_TRUE(p.result.has_value()) << c.name << ": " << p.result.error().text;
            EXPECT_EQ(p.reader.status, c.status) << c.name;
            EXPECT_EQ(p.body, c.body) << c.name;
            EXPECT_EQ(p.reader.framing, c.framing) << c.name;
            EXPECT_EQ(p.reader.leftover, c.leftover) << c.name;
        }
    }
}

TEST(ResponseReader, HeadersKeepOrderAndAreTrimmed)
{
    // The line is split at its first colon, which keeps "two:three" whole, and the blanks around
    // the value are removed. A line without a colon is skipped without failing the answer.
    const Parsed p = parse_in_pieces("HTTP/1.1 200 OK\r\nX-A:  one \r\nno colon line\r\nx-a: two:three\r\n\r\n", 1000);
    ASSERT_TRUE(p.result.has_value());
    const HeaderList expected = {{"X-A", "one"}, {"x-a", "two:three"}};
    EXPECT_EQ(p.reader.headers, expected);
    EXPECT_TRUE(p.reader.http11);
    // The lookup ignores letter case and returns the first of the two matching headers, while the
    // list keeps both with the case they arrived in.
    EXPECT_EQ(header_find(p.reader.headers, "X-a"), "one");
    EXPECT_EQ(header_find(p.reader.headers, "x-b"), std::nullopt);
}

TEST(ResponseReader, BrokenAnswersFailWithTheirTexts)
{
    const std::string big_head = "HTTP/1.1 200 OK\r\nx: " + std::string(70000, 'a') + "\r\n\r\n";
    // Each interim head is 50 bytes, far below the limit, but 3000 of them make 150000. The reader
    // has to count the metadata of one answer across all its heads; a count restarted at each head
    // would never stop this.
    const std::string many_interim = [] {
        std::string s;
        for (int i = 0; i < 3000; ++i)
            s += "HTTP/1.1 100 Continue\r\nx: " + std::string(20, 'b') + "\r\n\r\n";
        return s;
    }();
    // The limit of 65536 also covers a chunk size line that never ends and the trailers after the
    // last chunk. The answer code 70000 is made of digits but does not fit the 16-bit status. In
    // the last case the 2 bytes "ab" must be followed by a line end, and XY stands there instead.
    const std::pair<std::string, std::string> cases[] = {
        {big_head, "HTTP metadata over 65536 bytes"},
        {many_interim, "HTTP metadata over 65536 bytes"},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n" + std::string(70000, '1'), "HTTP metadata over 65536 bytes"},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n0\r\nt: " + std::string(70000, 'c') + "\r\n\r\n",
         "HTTP metadata over 65536 bytes"},
        {"HTTP/1.1 200 OK\r\nx: \xff\r\n\r\n", "headers are not UTF-8"},
        {"HTTX/1.1 200 OK\r\n\r\n", "status line: HTTX/1.1 200 OK"},
        {"HTTP\r\n\r\n", "status line: HTTP"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", "answer code: HTTP/1.1 2x0 OK"},
        {"HTTP/1.1 70000 OK\r\n\r\n", "answer code: HTTP/1.1 70000 OK"},
        {"HTTP/1.1\r\n\r\n", "answer code: HTTP/1.1"},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\nzz\r\n", "chunk size: \"zz\""},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n\xff\r\n", "chunk size is not UTF-8"},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\nabXY", "missing chunk CRLF"},
    };
    for (const auto& [answer, text] : cases) {
        // Four pieces of 16384 make exactly 65536 bytes, so an answer with a 70000 byte line
        // passes the limit in the fifth piece.
        const Parsed p = parse_in_pieces(answer, 16384);
        ASSERT_FALSE(p.result.has_value()) << text;
        EXPECT_EQ(p.result.error(), TransportError::bad_answer(text));
    }
}

TEST(ChunkSizeParse, HexWithExtensionsAndLimits)
{
    // The value is hexadecimal, so "+10" is 16 and "1A" is 1 x 16 + 10 = 26. Sixteen f digits give
    // the largest 64-bit value, which is still accepted.
    const std::pair<const char*, uint64_t> good[] = {
        {"1A;ext=1", 26}, {"1a", 26}, {" ff ", 255}, {"+10", 16}, {"0", 0}, {"ffffffffffffffff", UINT64_MAX},
    };
    for (const auto& [line, size] : good)
        EXPECT_EQ(chunk_size_parse(line), size) << line;
    // One more digit than that makes 2 to the power of 64, which must be refused and not wrap to
    // 0. The error quotes the size after the extension is cut off and the blanks are trimmed, with
    // a quote mark escaped, which is why "; ext" reports an empty text.
    const std::pair<const char*, const char*> bad[] = {
        {"", "chunk size: \"\""},
        {"; ext", "chunk size: \"\""},
        {"10000000000000000", "chunk size: \"10000000000000000\""},
        {"-1", "chunk size: \"-1\""},
        {"1 2", "chunk size: \"1 2\""},
        {"a\"b\t", "chunk size: \"a\\\"b\""},
    };
    for (const auto& [line, text] : bad)
        EXPECT_EQ(chunk_size_parse(line).error(), TransportError::bad_answer(text)) << line;
}

TEST(RequestHead, DefaultsHostAndLengthInOrder)
{
    const HttpUrl origin{"example.test", "/v1/x?y=1", 8080, false};
    const HeaderList headers = {{"Accept", "text/plain"}, {"x-one", "1"}};
    // The caller's Accept replaces the default one although the letter case differs, while the
    // default user-agent stays. The defaults come before the caller's headers, the length is last,
    // and a short body is joined to the head so that both can go out in one write.
    const RequestHead head = request_head_write(origin, "POST", headers, "body", default_request_headers());
    EXPECT_EQ(head.head, "POST /v1/x?y=1 HTTP/1.1\r\nhost: example.test:8080\r\nuser-agent: quarnel/" +
                             std::string(program_version_text()) +
                             "\r\nAccept: text/plain\r\nx-one: 1\r\ncontent-length: 4\r\n\r\nbody");
    EXPECT_TRUE(head.separate.empty());

    // An IPv6 host needs brackets, or its colons would be mistaken for the start of a port. Port
    // 443 is left out of the host line because it is the default for this origin.
    const HttpUrl v6{"::1", "/", 443, true};
    const std::string big(65537, 'b');
    const RequestHead separate = request_head_write(v6, "GET", {}, big, {});
    EXPECT_EQ(separate.head, "GET / HTTP/1.1\r\nhost: [::1]\r\ncontent-length: 65537\r\n\r\n");
    EXPECT_EQ(separate.separate.size(), 65537u);
    // Without its first byte the body is 65536 long, the largest size still joined to the head.
    // One byte more, as above, and it is handed back in separate.
    const RequestHead same_write = request_head_write(v6, "GET", {}, big.substr(1), {});
    EXPECT_TRUE(same_write.separate.empty());
    EXPECT_TRUE(same_write.head.ends_with("\r\n\r\n" + big.substr(1)));
}

TEST(RequestHead, MethodsAndHeadersAreChecked)
{
    // Values are checked byte by byte and not as text: a tab and any byte from 0x80 up may pass,
    // even the lone \x80 that is not valid UTF-8.
    EXPECT_TRUE(request_is_well_formed("GET", {{"x-tab", "a\tb"}, {"x-utf8", "caf\xC3\xA9\x80"}}));
    EXPECT_TRUE(request_is_well_formed("M-SEARCH", {{"x!#$%&'*+-.^_`|~", "v"}}));
    // The zero byte needs the explicit length of 3, since a plain literal would end at "a" and be
    // accepted. Names and methods follow a stricter rule than values: no blanks, no colon, no
    // bytes outside ASCII, and a name may not be empty.
    const std::pair<std::string, HeaderList> bad[] = {
        {"GE T", {}}, {"GET", {{"x", "a\nb"}}}, {"GET", {{"x", "a\rb"}}}, {"GET", {{"x", std::string("a\0b", 3)}}},
        {"GET", {{"x", "a\x7f"}}}, {"GET", {{"x y", "v"}}}, {"GET", {{"x:", "v"}}}, {"GET", {{"", "v"}}},
        {"G\xC3\xA9T", {}},
    };
    for (const auto& [method, headers] : bad)
        EXPECT_FALSE(request_is_well_formed(method, headers)) << method;
}

TEST(DurationTextSeconds, UnitsFractionsAndRefusals)
{
    // Parts add up, so 1d1h1m1s is 86400 + 3600 + 60 + 1 = 90061. Blanks may stand between parts
    // but not between a number and its unit. A fraction with digits is taken for seconds alone and
    // rounds up, so 1.5s gives 2. A number too big for 64 bits is refused, but one that fits and
    // overflows when multiplied by its unit stops at UINT64_MAX.
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"1h30m", 5400}, {" 1h 30m ", 5400}, {"2days", 172800}, {"2 days", std::nullopt}, {"1.5s", 2}, {"1.0s", 1},
        {"1.5h", std::nullopt}, {"1.0m", std::nullopt}, {"1.m", 60}, {"6m0s", 360}, {"30ms", std::nullopt},
        {"", std::nullopt}, {"5", std::nullopt}, {"45S", 45}, {"1d1h1m1s", 90061}, {".5s", std::nullopt},
        {"1.2.3s", std::nullopt}, {"99999999999999999999s", std::nullopt}, {"9999999999999999999d", UINT64_MAX},
        {"s", std::nullopt}, {"3hours 2mins", 10920},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(duration_text_seconds(text), seconds) << text;
}

} // namespace
} // namespace quarnel::ai::http
