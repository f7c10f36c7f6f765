// The whole program in a real terminal (tmux): `/image --list` shows the usable image providers
// from the environment's keys, `/image` without a prompt answers with its usage line, a
// photograph too wide for the provider, attached with `/attach`, reaches it shrunk, an image
// named in the message with "@" goes with it, and the notice that one is being made speaks the UI's
// language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/png_pixels.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace image_program {

using namespace std::chrono_literals;

TEST(ImageProgram, SlashImageListsProvidersAndRefusesAnEmptyPrompt)
{
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 120;
    start.args = {"--model", "m@openai", "--url", "http://127.0.0.1:1/v1/chat/completions"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"GEMINI_API_KEY", "g-test"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "/image --list"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Configured image providers (--provider <name> --model <id>):")) << q.screen();
    EXPECT_TRUE(q.wait_screen("google                   dialect=google")) << q.screen();
    EXPECT_TRUE(q.wait_screen("openai                   dialect=openai")) << q.screen();
    q.send_keys({"-l", "/image --provider openai"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("usage: /image [--list] [--out path] [--in path] [--provider name]"))
        << q.screen();
}

// The notice shown while an image is made is in the UI's language: in Russian no English remains.
TEST(ImageProgram, TheGeneratingNoticeSpeaksTheUiLanguage)
{
    struct Case {
        const char* language;
        const char* notice;
        const char* not_shown;
    };
    for (const Case& c : {Case{"en", "generating image\xe2\x80\xa6", "\xd0\xb3\xd0\xb5\xd0\xbd"},
                          Case{"ru", "\xd0\xb3\xd0\xb5\xd0\xbd\xd0\xb5\xd1\x80\xd0\xb0\xd1\x86\xd0\xb8\xd1\x8f "
                                     "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb8\xe2\x80\xa6",
                               "generating image"}}) {
        SCOPED_TRACE(c.language);
        TmuxQuarnel q;
        TmuxStart start;
        start.cols = 120;
        start.args = {"--model", "m@openai", "--url", "http://127.0.0.1:1/v1/chat/completions"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_LANG", c.language}};
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
        type_and_enter(q, "/image a small red square");
        EXPECT_TRUE(q.wait_screen(c.notice)) << q.screen();
        EXPECT_EQ(q.screen().find(c.not_shown), std::string::npos) << q.screen();
    }
}

// In a Russian UI `/attach` tells why a path was refused in Russian; the path stays as typed.
TEST(ImageProgram, AnAttachmentRefusedSaysWhyInTheUiLanguage)
{
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir() / "folder");
    std::ofstream(q.work_dir() / "empty.png").close();
    std::ofstream(q.work_dir() / "notes.bin") << std::string("\x01\x02\xff\xfe\x00\x03", 6);
    TmuxStart start;
    start.cols = 160;
    start.args = {"--model", "m@openai", "--url", "http://127.0.0.1:1/v1/chat/completions"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_LANG", "ru"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"nowhere.png", "nowhere.png: нет такого файла"},
        {"folder", "folder: это каталог"},
        {"empty.png", "empty.png: файл пуст — прикреплять нечего"},
        {"notes.bin", "notes.bin: не картинка и не PDF — вложить можно"},
    };
    for (const auto& c : cases) {
        type_and_enter(q, std::string("/attach ") + c.path);
        EXPECT_TRUE(q.wait_screen(c.shown)) << q.screen();
    }
    const std::string screen = q.screen();
    for (const char* english : {"no such file", "this is a directory", "the file is empty", "not an image"})
        EXPECT_EQ(screen.find(english), std::string::npos) << english << "\n" << screen;
}

// 9000 x 600 with three bits of grain on every sample (8 MB as Python's zlib packs it): the
// request carries it at 6000 x 400, the first size whose PNG is within 5 MB.
TEST(ImageProgram, AnAttachedPhotographTooWideReachesTheProviderShrunk)
{
    TmuxTestProvider provider(R"([{"text": "a grainy ramp"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir());
    const ProgramOutput made = run_python(
        "import zlib, struct, sys, random\n"
        "def chunk(t, d):\n"
        "    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "w, h, rnd = 9000, 600, random.Random(5)\n"
        "ramp = bytes(v for x in range(w) for v in (x * 240 // w, 100, 200 - x * 120 // w))\n"
        "mask = bytes(b & 7 for b in range(256))\n"
        "rows = []\n"
        "for y in range(h):\n"
        "    grain = rnd.randbytes(3 * w).translate(mask)\n"
        "    row = (int.from_bytes(ramp, 'big') + int.from_bytes(grain, 'big')).to_bytes(3 * w, 'big')\n"
        "    rows.append(b'\\x01' + bytes((row[i] - (row[i - 3] if i >= 3 else 0)) & 255 for i in range(3 * w)))\n"
        "open(sys.stdin.read(), 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'"
        " + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))"
        " + chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b''))\n"
        "print('ok')\n",
        (q.work_dir() / "photo.png").string());
    ASSERT_EQ(made.exit_code, 0) << made.err;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"/attach photo.png", "Enter"});
    q.send_keys({"-l", "what is this"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("a grainy ramp", 60s)) << q.screen();
    const ProgramOutput sent = run_python(
        "import sys, json, base64\n"
        "for line in sys.stdin:\n"
        "    for m in json.loads(line)['body'].get('messages', []):\n"
        "        if m['role'] == 'user' and isinstance(m['content'], list):\n"
        "            for p in m['content']:\n"
        "                if p['type'] == 'image_url':\n"
        "                    d = base64.b64decode(p['image_url']['url'].split(',')[1])\n"
        "                    print(int.from_bytes(d[16:20], 'big'), int.from_bytes(d[20:24], 'big'), len(d) <= 5242880)\n",
        provider.log());
    EXPECT_EQ(sent.out, "6000 400 True\n") << sent.err;
}

// An image named in the message with "@" goes with it, the message as typed; a mention of a
// directory attaches nothing and a notice says why.
TEST(ImageProgram, AnImageMentionedWithAnAtGoesWithTheMessage)
{
    TmuxTestProvider provider(R"([{"text": "a small square"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir() / "shots");
    std::ofstream(q.work_dir() / "pic.png", std::ios::binary) << png_write({2, 2, false, std::string(12, '\0')});
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "what is (@pic.png) next to @shots"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("a small square", 60s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("shots: this is a directory")) << q.screen();
    const ProgramOutput sent = run_python(
        "import sys, json\n"
        "for line in sys.stdin:\n"
        "    for m in json.loads(line)['body'].get('messages', []):\n"
        "        if m['role'] == 'user' and isinstance(m['content'], list):\n"
        "            print([p['type'] if p['type'] != 'text' else p['text'] for p in m['content']])\n",
        provider.log());
    EXPECT_NE(sent.out.find("'image_url'"), std::string::npos) << sent.out << sent.err;
    EXPECT_NE(sent.out.find("'what is (@pic.png) next to @shots'"), std::string::npos) << sent.out;
}

} // namespace image_program
} // namespace quarnel::test
