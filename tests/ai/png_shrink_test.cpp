// Python is the reference on both sides: its zlib makes the source PNGs (every row filter,
// every colour type the decoder takes), and a decoder written there by hand checks what we
// write: chunk CRCs, the zlib stream with its Adler-32, the unfiltered rows, and each pixel
// against its own box filter of the source.
#include "ai/png_shrink.h"
#include "tests/ai/codec_peer.h"
#include "tests/support/png_pixels.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quarnel::ai {
namespace {

using test::from_hex;
using test::python_lines;
using test::to_hex;

// Input lines "W H COLOUR [option...]"; prints the PNG's hex. The pixels follow a fixed
// pattern; "flat" makes them all one colour, "noise" pseudo-random, "photo" a ramp across with
// a little noise on every sample (as a photograph's fine grain). Rows cycle through the
// five filters. Options: interlace, depth16, noiend, badcrc, trns=N (a tRNS of N entries),
// key (grey or RGB: a tRNS naming the first pixel's colour transparent),
// pastend (the IDAT length runs past the end).
const char* const MAKE_SCRIPT = R"(
import sys, zlib, struct, random
def chunk(t, d, bad=False):
    crc = zlib.crc32(t + d) ^ (1 if bad else 0)
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', crc)
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
BPP = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
for line in sys.stdin:
    f = line.split()
    w, h, colour = int(f[0]), int(f[1]), int(f[2])
    opts = f[3:]
    bpp = BPP[colour]
    rnd = random.Random(7)
    def sample(x, y, c):
        if 'flat' in opts: return 90 + c
        if 'noise' in opts: return rnd.randrange(256)
        if 'photo' in opts: return (x * 200 // w + c * 20 + y // 8 + rnd.randrange(8)) % 256
        v = (x * 7 + y * 13 + c * 50) % 256
        return v % 6 if colour == 3 else v
    rows = [bytes(sample(x, y, c) for x in range(w) for c in range(bpp)) for y in range(h)]
    raw = bytearray()
    prev = bytes(w * bpp)
    for y, row in enumerate(rows):
        ft = y % 5
        raw.append(ft)
        for i in range(len(row)):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]; c = prev[i - bpp] if i >= bpp else 0
            pred = 0 if ft == 0 else a if ft == 1 else b if ft == 2 else (a + b) // 2 if ft == 3 else paeth(a, b, c)
            raw.append((row[i] - pred) & 255)
        prev = row
    depth = 16 if 'depth16' in opts else 8
    ihdr = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, 1 if 'interlace' in opts else 0)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr, 'badcrc' in opts)
    if colour == 3:
        out += chunk(b'PLTE', bytes([10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180]))
    for o in opts:
        if o.startswith('trns='):
            out += chunk(b'tRNS', bytes(range(5, 5 + 40 * int(o[5:]), 40)))
    if 'key' in opts:
        out += chunk(b'tRNS', b''.join(struct.pack('>H', sample(0, 0, c)) for c in range(bpp)))
    idat = chunk(b'IDAT', zlib.compress(bytes(raw), 6))
    if 'pastend' in opts:
        idat = struct.pack('>I', len(idat) * 4) + idat[4:]
    out += idat
    if 'noiend' not in opts:
        out += chunk(b'IEND', b'')
    print(out.hex())
)";

// Input lines "SOURCE_HEX OUTPUT_HEX"; prints "W H A" (A: 1 for RGBA) when the output is a
// valid PNG whose pixels are the box filter of the source's, else what is wrong.
const char* const CHECK_SCRIPT = R"(
import sys, zlib, struct
def chunks(png):
    assert png[:8] == b'\x89PNG\r\n\x1a\n'
    at, out = 8, []
    while at < len(png):
        n, = struct.unpack('>I', png[at:at + 4]); t = png[at + 4:at + 8]; d = png[at + 8:at + 8 + n]
        crc, = struct.unpack('>I', png[at + 8 + n:at + 12 + n])
        out.append((t, d, crc == zlib.crc32(t + d)))
        at += 12 + n
    return out
def paeth(a, b, c):
    p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)
def decode(png):
    cs = chunks(png)
    ihdr = [d for t, d, _ in cs if t == b'IHDR'][0]
    w, h, depth, colour = struct.unpack('>IIBB', ihdr[:10])
    raw = zlib.decompress(b''.join(d for t, d, _ in cs if t == b'IDAT'))
    bpp = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    stride = w * bpp
    prev = bytearray(stride); rows = []
    for y in range(h):
        ft = raw[y * (stride + 1)]; line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        row = bytearray(stride)
        for i in range(stride):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]; c = prev[i - bpp] if i >= bpp else 0
            row[i] = (line[i] + [0, a, b, (a + b) // 2, paeth(a, b, c)][ft]) & 255
        rows.append(row); prev = row
    plte = b''.join(d for t, d, _ in cs if t == b'PLTE')
    trns = [d for t, d, _ in cs if t == b'tRNS']
    key = struct.unpack('>%dH' % bpp, trns[0]) if colour in (0, 2) and trns and len(trns[0]) == 2 * bpp else None
    keyed = lambda s: ((0 if tuple(s) == key else 255),) if key else ()
    px = []
    for row in rows:
        for x in range(w):
            s = row[x * bpp:(x + 1) * bpp]
            if colour == 0: px.append((s[0], s[0], s[0]) + keyed(s))
            elif colour == 2: px.append(tuple(s) + keyed(s))
            elif colour == 4: px.append((s[0], s[0], s[0], s[1]))
            elif colour == 6: px.append(tuple(s))
            else:
                i = s[0]; rgb = tuple(plte[i * 3:i * 3 + 3])
                px.append(rgb + ((trns[0][i] if i < len(trns[0]) else 255),) if trns else rgb)
    return w, h, px, cs
for line in sys.stdin:
    src_hex, out_hex = line.split()
    sw, sh, spx, _ = decode(bytes.fromhex(src_hex))
    out = bytes.fromhex(out_hex)
    w, h, px, cs = decode(out)
    if not all(ok for _, _, ok in cs): print('bad crc'); continue
    if [t for t, _, _ in cs] != [b'IHDR', b'IDAT', b'IEND']: print('bad chunks'); continue
    n = len(spx[0])
    bad = 0
    for y in range(h):
        y0 = y * sh // h; y1 = min(sh, max((y + 1) * sh // h, y0 + 1))
        for x in range(w):
            x0 = x * sw // w; x1 = min(sw, max((x + 1) * sw // w, x0 + 1))
            cover = [spx[yy * sw + xx] for yy in range(y0, y1) for xx in range(x0, x1)]
            want = tuple((sum(p[c] for p in cover) + len(cover) // 2) // len(cover) for c in range(n))
            if px[y * w + x] != want: bad += 1
    print('%d %d %d' % (w, h, 1 if n == 4 else 0) if bad == 0 else '%d pixels differ' % bad)
)";

std::vector<std::string> make_pngs(const std::vector<std::string>& specs)
{
    std::string input;
    for (const std::string& spec : specs)
        input += spec + "\n";
    std::vector<std::string> pngs;
    for (const std::string& hex : python_lines(MAKE_SCRIPT, input))
        pngs.push_back(from_hex(hex));
    EXPECT_EQ(pngs.size(), specs.size());
    return pngs;
}

TEST(PngShrink, ScaledImagesDecodeInPythonToItsOwnBoxFilter)
{
    struct Case {
        std::string spec;
        uint32_t side;
        std::string expected; // "W H A" from the checker
    };
    const std::vector<Case> cases = {
        {"300 40 2", 200, "200 27 0"},
        {"41 97 6", 30, "13 30 1"},
        {"90 90 0", 64, "64 64 0"},
        {"70 33 4", 50, "50 24 1"},
        {"60 20 3", 25, "25 8 0"},          // palette without tRNS: RGB
        {"60 20 3 trns=3", 25, "25 8 1"},   // a tRNS shorter than the palette: the rest opaque
        {"60 20 0 key", 25, "25 8 1"},      // grey with a transparent colour: RGBA
        {"60 20 2 key", 25, "25 8 1"},      // RGB with a transparent colour: RGBA
        {"50 3 2 noise", 7, "7 1 0"},
        {"1 400 6 noise", 100, "1 100 1"},  // the narrow side rounds to 0 and becomes 1
    };
    std::vector<std::string> specs;
    for (const Case& c : cases)
        specs.push_back(c.spec);
    const std::vector<std::string> sources = make_pngs(specs);
    ASSERT_EQ(sources.size(), cases.size());
    std::string input;
    for (size_t i = 0; i < cases.size(); ++i) {
        std::optional<ShrunkPng> shrunk = png_shrink_to_fit(sources[i], cases[i].side, 1 << 20);
        ASSERT_TRUE(shrunk) << cases[i].spec;
        std::istringstream dims(cases[i].expected);
        uint32_t w = 0, h = 0;
        dims >> w >> h;
        EXPECT_EQ(shrunk->width, w) << cases[i].spec;
        EXPECT_EQ(shrunk->height, h) << cases[i].spec;
        input += to_hex(sources[i]) + " " + to_hex(shrunk->bytes) + "\n";
    }
    const std::vector<std::string> verdicts = python_lines(CHECK_SCRIPT, input);
    ASSERT_EQ(verdicts.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(verdicts[i], cases[i].expected) << cases[i].spec;
}

TEST(PngShrink, LargeImagesMeetTheAttachmentSide)
{
    const std::vector<std::string> sources = make_pngs({"9000 100 2 flat", "1 20000 0 flat", "8000 10 2 flat"});
    ASSERT_EQ(sources.size(), 3u);
    std::optional<ShrunkPng> wide = png_shrink_to_fit(sources[0], 8000, 5242880);
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 8000u);
    EXPECT_EQ(wide->height, 89u); // (8000 x 100 + 4500) / 9000
    std::optional<ShrunkPng> tall = png_shrink_to_fit(sources[1], 8000, 5242880);
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->width, 1u);
    EXPECT_EQ(tall->height, 8000u);
    // A side equal to the limit needs no change.
    EXPECT_FALSE(png_shrink_to_fit(sources[2], 8000, 5242880));
    // A flat image comes back as one colour everywhere.
    std::optional<quarnel::test::PngPixels> pixels = quarnel::test::png_read(wide->bytes);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->data.size(), size_t(8000) * 89 * 3);
    for (size_t i = 0; i < pixels->data.size(); i += 3)
        ASSERT_EQ(pixels->data.substr(i, 3), "Z[\\") << i;
    const std::vector<std::string> verdict = python_lines(
        "import sys, zlib\nd = bytes.fromhex(sys.stdin.read().strip())\n"
        "i = d.index(b'IDAT')\nn = int.from_bytes(d[i - 4:i], 'big')\n"
        "raw = zlib.decompress(d[i + 4:i + 4 + n])\nprint(len(raw))\n",
        to_hex(tall->bytes));
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_EQ(verdict[0], "32000"); // 8000 rows of a filter byte and one RGB pixel
}

TEST(PngShrink, FormsTheDecoderDoesNotTakeGiveNothing)
{
    const std::vector<std::string> specs = {"20 20 2 interlace", "20 20 2 depth16", "20 20 2 noiend", "20 20 2 pastend",
                                            "20 20 2 badcrc"};
    const std::vector<std::string> sources = make_pngs(specs);
    ASSERT_EQ(sources.size(), specs.size());
    // Each would be scaled to a side of 10 if it could be read.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(png_shrink_to_fit(sources[i], 10, 1 << 20)) << specs[i];
    // A wrong CRC does not matter.
    EXPECT_TRUE(png_shrink_to_fit(sources[4], 10, 1 << 20));
    EXPECT_FALSE(png_shrink_to_fit(sources[4], 0, 1 << 20));
    EXPECT_FALSE(png_shrink_to_fit("\x89PNG\r\n\x1a\n", 10, 1 << 20));
    EXPECT_FALSE(png_shrink_to_fit("not a png at all, not at all", 10, 1 << 20));
    // A palette index past the palette's entries.
    const std::vector<std::string> palette = make_pngs({"30 2 3 noise"});
    ASSERT_EQ(palette.size(), 1u);
    EXPECT_FALSE(png_shrink_to_fit(palette[0], 10, 1 << 20));
    // A strip 64,000,000 wide: its rows are small, but the column map and the converted row that
    // scaling keeps beside them are eight bytes a column, past the bound on what it decodes.
    const std::vector<std::string> strip = python_lines(
        "import sys, zlib, struct\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "w = 64000000\n"
        "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, 1, 8, 3, 0, 0, 0))\n"
        "png += chunk(b'PLTE', bytes(3)) + chunk(b'tRNS', b'\\x80')\n"
        "png += chunk(b'IDAT', zlib.compress(bytes(w + 1), 9)) + chunk(b'IEND', b'')\n"
        "print(png.hex())\n",
        "");
    ASSERT_EQ(strip.size(), 1u);
    EXPECT_FALSE(png_shrink_to_fit(from_hex(strip[0]), 8000, 5 << 20));
}

// Fine grain on every sample leaves no runs: only codes fitted to the residuals' frequencies
// bring it under the bytes (three fifths of its pixels' own: literals of the fixed codes take
// eight bits or nine each), at the first size; the result is a sound PNG to pngcheck and
// its pixels are the box filter of the source.
TEST(PngShrink, APhotographLikeImageComesUnderTheBytesAtTheFirstSize)
{
    const std::vector<std::string> sources = make_pngs({"1300 200 2 photo"});
    ASSERT_EQ(sources.size(), 1u);
    const uint64_t raw = uint64_t(1100) * 169 * 3;
    std::optional<ShrunkPng> shrunk = png_shrink_to_fit(sources[0], 1100, raw * 3 / 5);
    ASSERT_TRUE(shrunk);
    EXPECT_EQ(shrunk->width, 1100u);
    EXPECT_EQ(shrunk->height, 169u);
    EXPECT_LE(shrunk->bytes.size(), raw * 3 / 5);
    const std::vector<std::string> verdict =
        python_lines(CHECK_SCRIPT, to_hex(sources[0]) + " " + to_hex(shrunk->bytes) + "\n");
    ASSERT_EQ(verdict.size(), 1u);
    EXPECT_EQ(verdict[0], "1100 169 0");
    const std::string checked = test::program_output("pngcheck", {"-"}, shrunk->bytes);
    EXPECT_NE(checked.find("OK:"), std::string::npos) << checked;
    // Our own decoder reads back what the encoder wrote, every filter it chose included: scaled
    // once more, the pixels are the box filter of the first result.
    std::optional<ShrunkPng> again = png_shrink_to_fit(shrunk->bytes, 1000, raw);
    ASSERT_TRUE(again);
    const std::vector<std::string> second =
        python_lines(CHECK_SCRIPT, to_hex(shrunk->bytes) + " " + to_hex(again->bytes) + "\n");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0], "1000 154 0");
}

TEST(PngShrink, TheSizeLoopScalesFurtherThenStops)
{
    const std::vector<std::string> sources = make_pngs({"1300 3 2 noise", "8001 1 2 noise"});
    ASSERT_EQ(sources.size(), 2u);
    // Over the bytes at 1200, then accepted at 1024 whatever its size.
    std::optional<ShrunkPng> floor = png_shrink_to_fit(sources[0], 1200, 100);
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->width, 1024u);
    EXPECT_EQ(floor->height, 2u);
    // Within the bytes at once.
    std::optional<ShrunkPng> first = png_shrink_to_fit(sources[0], 1200, 1 << 20);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 1200u);
    // 8000, 6000, 4500 and 3375 all stay over: nothing.
    EXPECT_FALSE(png_shrink_to_fit(sources[1], 8000, 100));
    std::optional<ShrunkPng> fits = png_shrink_to_fit(sources[1], 8000, 1 << 20);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->width, 8000u);
}

} // namespace
} // namespace quarnel::ai
