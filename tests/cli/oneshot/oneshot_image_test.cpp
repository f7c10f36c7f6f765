// Images through the program as a person runs it: an over-wide PNG attached to `quarnel -p`
// reaches the provider scaled to the side limit, and `quarnel image` makes a file through a
// custom account's images API, with its text and JSON reports.
#include "accounts/credentials/auth_store.h"
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/answer_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {


struct OneshotImageHome : quarnel::test::OneshotHome {
    OneshotImageHome() : OneshotHome(quarnel::test::OneshotPlace{{}, {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}}) {}
};

TEST(OneshotImage, AnOverWidePngGoesToTheProviderScaledDown)
{
    OneshotImageHome home;
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_python(
        "import zlib, struct, sys\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "w, h = 9000, 3\n"
        "raw = b''.join(b'\\x00' + bytes((x * 3 + c) % 256 for x in range(w) for c in range(3)) for y in range(h))\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))"
        " + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))\n",
        "");
    ASSERT_EQ(png.exit_code, 0) << png.err;
    quarnel::test::oneshot_write_file(home.dir / "wide.png", png.out);
    quarnel::test::OneshotProvider server("chat", R"([{"text":"a wide strip"}])");
    const quarnel::test::ProgramOutput run = home.quarnel({"-p", "-a", "wide.png", "what is this", "--model", "m@openai", "--url",
                                            server.url("/v1/chat/completions")},
                                           {{"OPENAI_API_KEY", "sk-1"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "a wide strip\n");
    // The image part of the request, decoded by Python: a PNG of 8000 x 3 (3 x 8000 / 9000 + 0.5).
    EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(),
                                   "[(lambda d: (d[:8] == b'\\x89PNG\\r\\n\\x1a\\n', int.from_bytes(d[16:20], 'big'),"
                                   " int.from_bytes(d[20:24], 'big')))(__import__('base64').b64decode(p['image_url']['url'].split(',')[1]))"
                                   " for m in lines[0]['body']['messages'] if m['role'] == 'user' and isinstance(m['content'], list)"
                                   " for p in m['content'] if p['type'] == 'image_url']"),
              "[(True, 8000, 3)]\n");
}

// A grey PNG that names one grey transparent (as optimisers write them) keeps its transparency
// when it is scaled to the side limit: the provider gets RGBA with that colour clear.
TEST(OneshotImage, AGreyPngsTransparentColourStaysClearWhenScaled)
{
    OneshotImageHome home;
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_python(
        "import zlib, struct, sys\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "w, h = 9000, 100\n"
        "raw = b''.join(b'\\x00' + (bytes(w) if y < 50 else b'\\xff' * w) for y in range(h))\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))"
        " + chunk(b'tRNS', b'\\x00\\x00') + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))\n",
        "");
    ASSERT_EQ(png.exit_code, 0) << png.err;
    quarnel::test::oneshot_write_file(home.dir / "keyed.png", png.out);
    quarnel::test::OneshotProvider server("chat", R"([{"text":"half clear"}])");
    const quarnel::test::ProgramOutput run = home.quarnel({"-p", "-a", "keyed.png", "what is this", "--model", "m@openai", "--url",
                                                          server.url("/v1/chat/completions")},
                                                         {{"OPENAI_API_KEY", "sk-1"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Decoded by Python: the colour type, and the alpha of the first pixel (whatever the first
    // row's filter, its first pixel's bytes stand as they are).
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(),
                  "[(lambda d: (d[25], __import__('zlib').decompress(d[d.index(b'IDAT') + 4:])[4]))"
                  "(__import__('base64').b64decode(p['image_url']['url'].split(',')[1]))"
                  " for m in lines[0]['body']['messages'] if m['role'] == 'user' and isinstance(m['content'], list)"
                  " for p in m['content'] if p['type'] == 'image_url']"),
              "[(6, 0)]\n");
}

// A PDF attached by a path with folders reaches the provider under the file's own name.
TEST(OneshotImage, AnAttachedPdfGoesUnderItsFilesName)
{
    OneshotImageHome home;
    std::filesystem::create_directories(home.dir / "docs" / "q3");
    quarnel::test::oneshot_write_file(home.dir / "docs" / "q3" / "report.pdf",
                                      "%PDF-1.7\n1 0 obj << /Type /Page >> endobj\n");
    quarnel::test::OneshotProvider server("chat", R"([{"text":"one page"}])");
    const quarnel::test::ProgramOutput run = home.quarnel({"-p", "-a", "docs/q3/report.pdf", "what is this", "--model", "m@openai",
                                                          "--url", server.url("/v1/chat/completions")},
                                                         {{"OPENAI_API_KEY", "sk-1"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(), "[p['file']['filename'] for m in lines[0]['body']['messages'] if m['role'] == 'user' and "
                                "isinstance(m['content'], list) for p in m['content'] if p['type'] == 'file']"),
              "['report.pdf']\n");
}

// A PNG `w` x `h` written by Python; `pad` bytes of a text chunk make its size what a test needs.
std::string python_png(unsigned w, unsigned h, long pad = -1)
{
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_python(
        "import zlib, struct, sys\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "w, h, pad = " + std::to_string(w) + ", " + std::to_string(h) + ", " + std::to_string(pad) + "\n"
        "raw = b''.join(b'\\x00' + bytes((x * 7 + y * 3 + c) % 256 for x in range(w) for c in range(3)) for y in range(h))\n"
        "head = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))\n"
        "body = chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
        "text = b''\n"
        "if pad >= 0:\n"
        "    text = chunk(b'tEXt', b'c\\x00' + b'x' * (pad - len(head) - len(body) - 14))\n"
        "sys.stdout.buffer.write(head + text + body)\n",
        "");
    EXPECT_EQ(png.exit_code, 0) << png.err;
    return png.out;
}

// 9000 x 100 reaches the provider as 8000 x 89 (100 x 8000 / 9000, rounded), a PNG that pngcheck
// finds sound; a PNG one byte over 5 MB is refused by name before anything is sent.
TEST(OneshotImage, AShrunkImageIsASoundPngAndAnOverweightOneIsRefused)
{
    OneshotImageHome home;
    quarnel::test::oneshot_write_file(home.dir / "wide.png", python_png(9000, 100));
    quarnel::test::OneshotProvider server("chat", R"([{"text":"a wide strip"}])");
    const quarnel::test::ProgramOutput run = home.quarnel(
        {"-p", "-a", "wide.png", "what is this", "--model", "m@openai", "--url", server.url("/v1/chat/completions")},
        {{"OPENAI_API_KEY", "sk-1"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::filesystem::path sent = home.dir / "sent.png";
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  server.log(),
                  "[open('" + sent.string() + "', 'wb').write(d) and (int.from_bytes(d[16:20], 'big'), "
                  "int.from_bytes(d[20:24], 'big')) for d in [__import__('base64').b64decode(p['image_url']['url']"
                  ".split(',')[1]) for m in lines[0]['body']['messages'] if m['role'] == 'user' and "
                  "isinstance(m['content'], list) for p in m['content'] if p['type'] == 'image_url']]"),
              "[(8000, 89)]\n");
    const quarnel::test::ProgramOutput check =
        quarnel::test::run_program("/usr/bin/pngcheck", {{"-q", sent.string()}, {}, {}, {}, {}});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

    const std::string big = python_png(2, 1, 5242881);
    ASSERT_EQ(big.size(), 5242881u);
    quarnel::test::oneshot_write_file(home.dir / "big.png", big);
    const quarnel::test::ProgramOutput refused = home.quarnel(
        {"-p", "-a", "big.png", "what is this", "--model", "m@openai", "--url", server.url("/v1/chat/completions")},
        {{"OPENAI_API_KEY", "sk-1"}});
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_NE(refused.err.find("big.png: image 5242881 B \xE2\x80\x94 over the limit of 5 MB"), std::string::npos)
        << refused.err;
    EXPECT_EQ(quarnel::test::output_lines(server.log()).size(), 1u) << "the refused run sent nothing";
}

// A 9000-pixel-wide PNG written by Python: "screen" is 3600 rows (32.4 million pixels, more than
// the decoder once took) of bands of 600, a flat panel then a ramp across; "photo" is 600 rows of a ramp with three bits of
// grain on every sample, Sub-filtered at zlib's best so the file stays under the 10 MB a file
// may be.
std::string python_wide_png(const std::string& kind)
{
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_python(
        "import zlib, struct, sys, random\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "kind, w = '" + kind + "', 9000\n"
        "if kind == 'screen':\n"
        "    h = 3600\n"
        "    flat = b'\\x00' + bytes((40, 60, 20)) * w\n"
        "    ramp = b'\\x00' + bytes(v for x in range(w) for v in (x * 255 // w, 80, x * 127 // w))\n"
        "    raw = b''.join((ramp if (y // 600) % 2 else flat) for y in range(h))\n"
        "    level = 6\n"
        "else:\n"
        "    h = 600\n"
        "    rnd = random.Random(5)\n"
        "    ramp = bytes(v for x in range(w) for v in (x * 240 // w, 100, 200 - x * 120 // w))\n"
        "    mask = bytes(b & 7 for b in range(256))\n"
        "    n = 3 * w\n"
        "    high = int.from_bytes(b'\\x80' * n, 'big')\n"
        "    rows = []\n"
        "    for y in range(h):\n"
        "        grain = rnd.randbytes(n).translate(mask)\n"
        "        row = (int.from_bytes(ramp, 'big') + int.from_bytes(grain, 'big')).to_bytes(n, 'big')\n"
        // The Sub filter, each byte less the one three before it modulo 256, on all bytes at
        // once: a byte-wise subtraction without borrows between bytes, not a loop of 27,000.
        "        a, b = int.from_bytes(row, 'big'), int.from_bytes(bytes(3) + row[:-3], 'big')\n"
        "        sub = ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high)\n"
        "        rows.append(b'\\x01' + (sub & ((1 << 8 * n) - 1)).to_bytes(n, 'big'))\n"
        "    raw = b''.join(rows)\n"
        "    level = 9\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))\n"
        "                        + chunk(b'IDAT', zlib.compress(raw, level)) + chunk(b'IEND', b''))\n",
        "");
    EXPECT_EQ(png.exit_code, 0) << png.err;
    return png.out;
}

// Pictures the size of a camera's reach the provider shrunk and within 5 MB: a screen of
// 9000 x 3600 at the side limit, and fine grain, which no run of equal bytes packs, at the first
// size whose PNG fits. Each sent image is one pngcheck finds sound.
TEST(OneshotImage, PhotographSizedPngsGoShrunkUnderTheBytes)
{
    struct Case {
        std::string kind;
        std::string sent; // "(width, height, fits)"
    };
    const std::vector<Case> cases = {
        {"screen", "[(8000, 3200, True)]\n"},
        {"photo", "[(6000, 400, True)]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        OneshotImageHome home;
        const std::string png = python_wide_png(c.kind);
        ASSERT_LT(png.size(), size_t(10485760));
        quarnel::test::oneshot_write_file(home.dir / "big.png", png);
        // Shrinking 32 million pixels takes the sanitized build some 20 s of a processor alone:
        // on a loaded machine of two cores the run and its provider get four times that.
        quarnel::test::OneshotProvider server("chat", R"([{"text":"a big picture"}])", 200);
        const quarnel::test::ProgramOutput run = home.quarnel(
            {"-p", "-a", "big.png", "what is this", "--model", "m@openai", "--url", server.url("/v1/chat/completions")},
            {{"OPENAI_API_KEY", "sk-1"}}, "", "180");
        ASSERT_EQ(run.exit_code, 0) << run.err << "the provider's errors: " << server.errors();
        EXPECT_EQ(run.out, "a big picture\n");
        const std::filesystem::path sent = home.dir / "sent.png";
        EXPECT_EQ(quarnel::test::oneshot_python_reads(
                      server.log(),
                      "[open('" + sent.string() + "', 'wb').write(d) and (int.from_bytes(d[16:20], 'big'), "
                      "int.from_bytes(d[20:24], 'big'), len(d) <= 5242880) for d in [__import__('base64').b64decode("
                      "p['image_url']['url'].split(',')[1]) for m in lines[0]['body']['messages'] if m['role'] == "
                      "'user' and isinstance(m['content'], list) for p in m['content'] if p['type'] == 'image_url']]"),
                  c.sent);
        const quarnel::test::ProgramOutput check =
            quarnel::test::run_program("/usr/bin/pngcheck", {{"-q", sent.string()}, {}, {}, {}, {}});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    }
}

// A home whose auth.json holds the custom account "custom/mine" pointing at the stand-in.
struct OneshotImageAccountHome : OneshotImageHome {
    explicit OneshotImageAccountHome(const std::string& base)
    {
        const std::filesystem::path config = dir / "config/quarnel";
        std::filesystem::create_directories(config);
        quarnel::accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        quarnel::accounts::auth_put_credential(store, "custom/mine", quarnel::accounts::ApiKeyCredential{"sk-image-1"});
        quarnel::accounts::auth_set_base(store, quarnel::state::AccountAddress{"custom", "mine"}, base);
        EXPECT_TRUE(quarnel::accounts::auth_save(store));
    }
    quarnel::test::ProgramOutput image(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        args.insert(args.begin(), "image");
        env["XDG_CONFIG_HOME"] = (dir / "config").string();
        return quarnel(args, env);
    }
};

TEST(OneshotImage, TheImageCommandWritesTheFileItReports)
{
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_tiny_png();
    ASSERT_EQ(png.exit_code, 0) << png.err;
    const quarnel::test::ProgramOutput b64 = quarnel::test::oneshot_python("import sys, base64\nprint(base64.b64encode(sys.stdin.buffer.read()).decode())\n", png.out);
    std::string data = b64.out;
    data.erase(data.find_last_not_of('\n') + 1);
    quarnel::test::AnswerHost host({quarnel::test::HostAnswer{200, "application/json",
                                                              R"({"data":[{"b64_json":")" + data + R"(","revised_prompt":"a tiny strip"}],"usage":{"cost":0.02}})"}});
    OneshotImageAccountHome home(host.url("/v1/"));
    quarnel::test::ProgramOutput run = home.image({"--provider", "custom/mine", "-o", "art/tiny", "--size", "2x1", "a", "tiny", "image"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "generated 1 image(s) via custom/mine (gpt-image-2.6-flare) \u00B7 $0.020\n"
                       "- art/tiny.png (png 2x1, " + std::to_string(png.out.size()) + " B)\nnote: a tiny strip\n");
    EXPECT_EQ(quarnel::test::read_file(home.dir / "art/tiny.png"), png.out);
    run = home.image({"--json", "-p", "custom/mine", "-o", "again.png", "again"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(quarnel::test::oneshot_python_reads(run.out, "[(l['provider'], l['dialect'], l['cost_picoticks'], l['files'][0]['width']) for l in lines]"),
              "[('custom/mine', 'custom', 20000000000, 2)]\n");
    const std::vector<quarnel::test::HostRequest>& requests = host.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/images/generations");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-image-1");
    EXPECT_EQ(requests[0].body, R"({"model":"gpt-image-2.6-flare","prompt":"a tiny image","size":"2x1"})");
}

// An async provider's submit answer that names a polling address on another host: nothing is
// sent there (the key would go with it), and the run fails naming the host.
TEST(OneshotImage, APollingAddressOnAnotherHostIsRefused)
{
    quarnel::test::AnswerHost host({quarnel::test::HostAnswer{
        200, "application/json", R"({"id":"1","polling_url":"https://poll.other.example.invalid/v1/get_result?id=1"})"}});
    OneshotImageHome home;
    const std::filesystem::path config = home.dir / "config/quarnel";
    std::filesystem::create_directories(config);
    quarnel::accounts::AuthStore store;
    store.path = (config / "auth.json").string();
    quarnel::accounts::auth_put_credential(store, "bfl/mine", quarnel::accounts::ApiKeyCredential{"bfl-key-1"});
    quarnel::accounts::auth_set_base(store, quarnel::state::AccountAddress{"bfl", "mine"}, host.url("/v1"));
    ASSERT_TRUE(quarnel::accounts::auth_save(store));
    const quarnel::test::ProgramOutput run = home.quarnel({"image", "-p", "bfl/mine", "-o", "cat.png", "a", "cat"},
                                                          {{"XDG_CONFIG_HOME", (home.dir / "config").string()}});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find("refused to send the key to poll.other.example.invalid: not the provider's own host"),
              std::string::npos)
        << run.out << run.err;
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].header("x-key"), "bfl-key-1");
    EXPECT_FALSE(std::filesystem::exists(home.dir / "cat.png"));
}

// What a provider writes back reaches the person's terminal without the key, even in part, and
// without a control that could steer the terminal: an error body cut near the key, a polled
// job's own error text, a revised prompt holding escape sequences.
TEST(OneshotImage, TheProvidersWordsShowNoKeyAndNoControls)
{
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_tiny_png();
    ASSERT_EQ(png.exit_code, 0) << png.err;
    const quarnel::test::ProgramOutput b64 =
        quarnel::test::oneshot_python("import sys, base64\nprint(base64.b64encode(sys.stdin.buffer.read()).decode())\n", png.out);
    std::string data = b64.out;
    data.erase(data.find_last_not_of('\n') + 1);
    const std::string words(228, 'y');
    struct Case {
        std::string provider;
        quarnel::test::HostAnswer answer;
        int code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"custom", {401, "application/json", R"({"error":{"message":")" + words + R"( key sk-image-1 was refused"}})"}, 1,
         "error: custom/mine returned HTTP 401: " + words + " key [redact\u2026\n"},
        {"replicate", {201, "application/json", R"({"status":"failed","error":"token sk-image-1 refused"})"}, 1,
         "error: replicate/mine: token [redacted] refused\n"},
        {"custom", {200, "application/json", R"({"data":[{"b64_json":")" + data + R"(","revised_prompt":"a dot\u001b]0;owned\u0007"}]})"}, 0,
         "generated 1 image(s) via custom/mine (gpt-image-2.6-flare)\n- dot.png (png 2x1, " + std::to_string(png.out.size()) +
             " B)\nnote: a dot^[]0;owned^G\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        quarnel::test::AnswerHost host({c.answer});
        OneshotImageHome home;
        const std::filesystem::path config = home.dir / "config/quarnel";
        std::filesystem::create_directories(config);
        quarnel::accounts::AuthStore store;
        store.path = (config / "auth.json").string();
        quarnel::accounts::auth_put_credential(store, c.provider + "/mine", quarnel::accounts::ApiKeyCredential{"sk-image-1"});
        quarnel::accounts::auth_set_base(store, quarnel::state::AccountAddress{c.provider, "mine"}, host.url("/v1"));
        ASSERT_TRUE(quarnel::accounts::auth_save(store));
        const quarnel::test::ProgramOutput run = home.quarnel({"image", "-p", c.provider + "/mine", "-o", "dot.png", "a", "dot"},
                                                              {{"XDG_CONFIG_HOME", config.parent_path().string()}});
        EXPECT_EQ(run.exit_code, c.code) << run.err;
        EXPECT_EQ(run.out, c.out);
        ASSERT_EQ(host.requests().size(), 1u);
    }
}

TEST(OneshotImage, TheImageCommandsRefusalsAndList)
{
    OneshotImageAccountHome home("");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int code;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--count", "5", "x"}, {}, 2, "error: invalid --count `5` (expected 1..4)\n"},
        {{"--count", "9", "x"}, {}, 2, "error: invalid --count `9` (expected 1..4)\n"},
        {{"--list"}, {{"GEMINI_API_KEY", "g"}}, 0,
         "Configured image providers (--provider <name> --model <id>):\n"
         "  google                   dialect=google         default=gemini-nano-banana-2.1 (auto)\n"},
        {{"-p", "gemini", "cat"}, {}, 1,
         "error: no API key configured for image provider `google` (set GEMINI_API_KEY or add an API-key account in /accounts)\n"},
        {{"-p", "custom/mine", "cat"}, {}, 1,
         "error: no image-generation API key configured (set GEMINI_API_KEY, AGENT_PLATFORM_API_KEY, OPENROUTER_API_KEY, "
         "OPENAI_API_KEY, XAI_API_KEY, DASHSCOPE_API_KEY, ZAI_API_KEY, ORCAROUTER_API_KEY, TOGETHER_API_KEY, or "
         "RECRAFT_API_TOKEN, or add an API-key account in /accounts)\n"},
    };
    for (const Case& c : cases) {
        const quarnel::test::ProgramOutput run = home.image(c.args, c.env);
        EXPECT_EQ(run.exit_code, c.code) << c.args[0] << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
    }
    const quarnel::test::ProgramOutput bare = home.image({});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_TRUE(bare.out.starts_with("quarnel image — generate or edit images via configured provider API keys\n")) << bare.out;
}

// The model's image tool: offered once a provider is usable, it runs the same image run in the
// session's directory and hands the model the text report.
TEST(OneshotImage, TheModelsImageToolWritesTheFile)
{
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_tiny_png();
    ASSERT_EQ(png.exit_code, 0) << png.err;
    const quarnel::test::ProgramOutput b64 =
        quarnel::test::oneshot_python("import sys, base64\nprint(base64.b64encode(sys.stdin.buffer.read()).decode())\n", png.out);
    std::string data = b64.out;
    data.erase(data.find_last_not_of('\n') + 1);
    quarnel::test::AnswerHost images({quarnel::test::HostAnswer{200, "application/json", R"({"data":[{"b64_json":")" + data + R"("}]})"}});
    OneshotImageAccountHome home(images.url("/v1"));
    quarnel::test::OneshotProvider server(
        "chat", R"([{"tool":"image_generate","args":{"prompt":"a dot","out":"dot.png","provider":"custom/mine"}},{"text":"made it"}])");
    const quarnel::test::ProgramOutput run =
        home.quarnel({"-p", "draw a dot", "--model", "m@openai", "--url", server.url("/v1/chat/completions")},
                     {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "made it\n");
    EXPECT_EQ(quarnel::test::read_file(home.run_dir() / "dot.png"), png.out);
    const std::string log = server.log();
    EXPECT_EQ(quarnel::test::oneshot_python_reads(log, "['image_generate' in [t['function']['name'] for t in lines[0]['body']['tools']]]"),
              "[True]\n");
    EXPECT_EQ(quarnel::test::oneshot_python_reads(
                  log, "[m['content'].split('\\n')[0] for m in lines[1]['body']['messages'] if m['role'] == 'tool']"),
              "['generated 1 image(s) via custom/mine (gpt-image-2.6-flare)']\n");
    // With image generation off the tool is not offered, though OPENAI_API_KEY would serve it.
    OneshotImageAccountHome bare("");
    bare.settings("image = \"off\"\n");
    quarnel::test::OneshotProvider plain("chat", R"([{"text":"no tool"}])");
    ASSERT_EQ(bare.quarnel({"-p", "hi", "--model", "m@openai", "--url", plain.url("/v1/chat/completions")},
                           {{"OPENAI_API_KEY", "sk-1"}})
                  .exit_code,
              0);
    EXPECT_EQ(quarnel::test::oneshot_python_reads(plain.log(), "['image_generate' in [t['function']['name'] for t in lines[0]['body']['tools']]]"),
              "[False]\n");
}

// Two image calls of one batch, in the same second: each image gets a file of its own, and each
// answer names its own file.
TEST(OneshotImage, TwoImageCallsInOneBatchWriteTwoFiles)
{
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_tiny_png();
    ASSERT_EQ(png.exit_code, 0) << png.err;
    const quarnel::test::ProgramOutput b64 =
        quarnel::test::oneshot_python("import sys, base64\nprint(base64.b64encode(sys.stdin.buffer.read()).decode())\n", png.out);
    std::string data = b64.out;
    data.erase(data.find_last_not_of('\n') + 1);
    quarnel::test::AnswerHost images({quarnel::test::HostAnswer{200, "application/json", R"({"data":[{"b64_json":")" + data + R"("}]})"}});
    OneshotImageAccountHome home(images.url("/v1"));
    quarnel::test::AnswerHost model(std::vector<quarnel::test::HostAnswer>{
        quarnel::test::oneshot_chat_calls({{"image_generate", R"({"prompt":"a dot","provider":"custom/mine"})"},
                                           {"image_generate", R"({"prompt":"another dot","provider":"custom/mine"})"}}),
        quarnel::test::oneshot_chat_text("made them")});
    const quarnel::test::ProgramOutput run =
        home.quarnel({"-p", "draw two dots", "--model", "test-model@openai", "--url", model.url("/v1/chat/completions")},
                     {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "made them\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(home.run_dir()))
        if (entry.path().filename().string().starts_with("image-")) {
            files.push_back(entry.path().filename().string());
            EXPECT_EQ(quarnel::test::read_file(entry.path()), png.out) << entry.path();
        }
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    const std::vector<std::string> answers = quarnel::test::oneshot_each_request(
        model, "        print(json.dumps(sorted(x['content'].split('\\n')[1] for x in m if x['role'] == 'tool')))\n");
    ASSERT_EQ(answers.size(), 2u);
    const std::string size = " (png 2x1, " + std::to_string(png.out.size()) + " B)";
    EXPECT_EQ(answers[1], "[\"- " + files[0] + size + "\", \"- " + files[1] + size + "\"]");
}

// The image tool's inputs and mask are reads: quarnel's own keys are not sent to an images API as
// an input, whatever the permission mode, and nothing reaches the API.
TEST(OneshotImage, TheModelsImageToolDoesNotReadTheKeysAsAnInput)
{
    quarnel::test::AnswerHost images({quarnel::test::HostAnswer{200, "application/json", R"({"data":[]})"}});
    OneshotImageAccountHome home(images.url("/v1"));
    const std::string auth = (home.dir / "config/quarnel/auth.json").string();
    for (const std::string key : {"inputs", "mask"}) {
        SCOPED_TRACE(key);
        quarnel::test::OneshotProvider server(
            "chat", R"([{"tool":"image_generate","args":{"prompt":"edit","provider":"custom/mine",")" + key + R"(":")" + auth +
                        R"("}},{"text":"refused"}])");
        const quarnel::test::ProgramOutput run =
            home.quarnel({"-p", "edit it", "--model", "m@openai", "--url", server.url("/v1/chat/completions")},
                         {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(quarnel::test::oneshot_python_reads(
                      server.log(), "[m['content'] for m in lines[1]['body']['messages'] if m['role'] == 'tool']"),
                  "[\"image input `" + auth + "`: the agent does not read quarnel's keys (auth.json, minisign.key, "
                  "*.key, secrets, tokens, credentials/); narrow the path\"]\n");
    }
    EXPECT_TRUE(images.requests().empty());
}

// The model reading a pipe that is named like an image gets the plain read's refusal, and the
// run goes on to its answer instead of waiting for a writer that never comes.
TEST(OneshotImage, ReadingAPipeNamedLikeAnImageIsRefusedAndTheRunEnds)
{
    OneshotImageHome home;
    ASSERT_EQ(::mkfifo((home.run_dir() / "shot.png").c_str(), 0600), 0);
    quarnel::test::OneshotProvider server("chat", R"([{"tool":"read","args":{"path":"shot.png"}},{"text":"no image"}])");
    const quarnel::test::ProgramOutput run = home.quarnel(
        {"-p", "look at shot.png", "--model", "m@openai", "--url", server.url("/v1/chat/completions")},
        {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}}, "", "20");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "no image\n");
    const std::string result = quarnel::test::oneshot_python_reads(
        server.log(), "[m['content'] for m in lines[-1]['body']['messages'] if m['role'] == 'tool'][0]");
    EXPECT_TRUE(result.starts_with("shot.png: not a regular file")) << result;
}

// A text-only model never gets a picture: the image the model reads is not attached and its
// result says why, and the person's own attachment goes as its description, with a notice.
TEST(OneshotImage, ATextOnlyModelGetsNoPicture)
{
    OneshotImageHome home;
    const quarnel::test::ProgramOutput png = quarnel::test::oneshot_tiny_png();
    ASSERT_EQ(png.exit_code, 0) << png.err;
    quarnel::test::oneshot_write_file(home.run_dir() / "dot.png", png.out);
    const std::string images = "[p for l in lines for m in l['body']['messages'] if isinstance(m['content'], list)"
                               " for p in m['content'] if p['type'] == 'image_url']";
    {
        quarnel::test::OneshotProvider server("chat", R"([{"tool":"read","args":{"path":"dot.png"}},{"text":"seen"}])");
        const quarnel::test::ProgramOutput run = home.quarnel(
            {"-p", "look at dot.png", "--model", "deepseek-chat@openai", "--url", server.url("/v1/chat/completions")},
            {{"OPENAI_API_KEY", "sk-1"}, {"QUARNEL_PERMISSION", "yolo"}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(quarnel::test::oneshot_python_reads(
                      server.log(), "[m['content'] for m in lines[-1]['body']['messages'] if m['role'] == 'tool']"),
                  "['dot.png: image 2\u00d71, " + std::to_string(png.out.size()) +
                      " B \u2014 not shown: deepseek-chat takes no images']\n");
        EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), images), "[]\n");
    }
    {
        quarnel::test::OneshotProvider server("chat", R"([{"text":"a dot"}])");
        const quarnel::test::ProgramOutput run = home.quarnel({"-p", "-a", "dot.png", "what is this", "--model",
                                                               "deepseek-chat@openai", "--url",
                                                               server.url("/v1/chat/completions")},
                                                              {{"OPENAI_API_KEY", "sk-1"}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "a dot\n");
        EXPECT_NE(run.err.find("deepseek-chat takes no images"), std::string::npos) << run.err;
        EXPECT_EQ(quarnel::test::oneshot_python_reads(server.log(), images), "[]\n");
    }
}

} // namespace
