// The web tools at their size limits: HTML to text of an 8 MiB page (beside html2text, when it is
// installed, on the same page), and the memory one web_fetch of an 8 MiB page adds at its peak,
// the page served from loopback.
#include "bench/loopback_provider.h"
#include "bench/peak_rss.h"
#include "tools/web/html_text.h"
#include "tools/web/page_checks.h"
#include "tools/web/web_client.h"
#include "tools/web/web_fetch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace quarnel::tools::web;

// A page of ordinary markup: headings, paragraphs with links and code, lists, a table, scripts
// and styles to drop, references to decode; just under 8 MiB.
const std::string& web_bench_page()
{
    static const std::string page = [] {
        std::string html = "<!doctype html><html><head><title>Bench page</title><style>p{margin:0}</style></head><body>";
        const std::string block =
            "<h2>Section heading</h2><p>Some running text with a <a href=\"/doc/page.html\">link</a>, "
            "<code>inline_code()</code> and &amp; references &lt;like&gt; these.</p>"
            "<ul><li>first item</li><li>second item with <b>bold</b></li></ul>"
            "<table><tr><td>a</td><td>b</td></tr></table>"
            "<script>var x = 1 < 2;</script><div>closing words of the block</div>\n";
        while (html.size() + block.size() < WEB_PAGE_MAX_BYTES - 64)
            html += block;
        return html + "</body></html>";
    }();
    return page;
}

// MB/s of html2text over the page, 0 when it is not installed.
double html2text_mb_per_second()
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "quarnel-web-bench.html";
    std::ofstream(file) << web_bench_page();
    const auto started = std::chrono::steady_clock::now();
    const int code = std::system(("html2text -utf8 " + file.string() + " > /dev/null 2>&1").c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::filesystem::remove(file);
    return code == 0 && seconds > 0 ? web_bench_page().size() / seconds / 1e6 : 0;
}

void BM_HtmlToText8MiB(benchmark::State& state)
{
    const std::string& page = web_bench_page();
    for (auto _ : state) {
        auto text = html_to_text(page, "https://bench.example/");
        benchmark::DoNotOptimize(text);
        if (!text)
            state.SkipWithError(text.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["html2text_MBps"] = html2text_mb_per_second();
}
BENCHMARK(BM_HtmlToText8MiB)->Unit(benchmark::kMillisecond);

long rss_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

// The peak the fetch adds over what the process held before it (the served page included).
void BM_WebFetchPeakMemory8MiB(benchmark::State& state)
{
    LoopbackProvider server(web_bench_page(), "text/html; charset=utf-8");
    web_loopback_allowed.store(true);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/page";
    long added_kib = 0;
    for (auto _ : state) {
        WebState web(nullptr); // a fresh cache, so every fetch reads the page
        std::ofstream("/proc/self/clear_refs") << "5"; // the high-water mark starts again from here
        const long before = rss_kib();
        const WebToolResult result = web_fetch_run(web, url, nullptr, 0);
        added_kib = std::max(added_kib, quarnel::bench::peak_rss_kib() - before);
        if (!result.ok)
            state.SkipWithError(result.text.c_str());
        benchmark::DoNotOptimize(result);
    }
    web_loopback_allowed.store(false);
    state.counters["peak_added_MiB"] = added_kib / 1024.0;
}
BENCHMARK(BM_WebFetchPeakMemory8MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
