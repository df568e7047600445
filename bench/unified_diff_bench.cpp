// The dry run's diff of a 10 MB daemon configuration that is not in the written form (LF line ends, two-space
// indentation) against the same file after the Configuration command's edit, as the tool's writer writes it (CR
// LF, tab indentation): every line but a few changes. Against GNU diff -u on the same two files; and the diff's
// peak memory against the file's size.

#include "bench/BenchSupport.h"
#include "bench/DaemonConfig.h"
#include "bridge/ConfigDocument.h"
#include "commands/UnifiedDiff.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace {

using hvdlk::bench::runChild;

constexpr std::size_t DOCUMENT_SIZE = 10 * 1024 * 1024;

struct Texts {
    hvdlk::bench::TempFolder folder{"hvdlk-bench-diff"};
    std::string before;
    std::string after;
    std::string beforePath = folder.path() + "/before.cfg";
    std::string afterPath = folder.path() + "/after.cfg";

    Texts() {
        const std::string generated = hvdlk::bench::makeDaemonConfig(DOCUMENT_SIZE);
        before.reserve(generated.size());
        for (char c : generated)
            if (c != '\r')
                before += c;
        hvdlk::XmlDocument dom = hvdlk::parseXmlDocument(before, hvdlk::WhiteSpace::WhereWritten);
        hvdlk::applyBridgeSettings(dom, "bridge-user", "bench-password", "192.168.10.20", "443");
        after = hvdlk::formatXmlDocument(dom);
        hvdlk::bench::writeWholeFile(beforePath, before);
        hvdlk::bench::writeWholeFile(afterPath, after);
    }
};

const Texts& texts() {
    static Texts instance;
    return instance;
}

void UnifiedDiff_dryRun(benchmark::State& state) {
    const Texts& t = texts();
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string diff =
            hvdlk::commands::unifiedDiff(t.before, t.after, "C:\\ProgramData\\VmsDaemonConfig.cfg");
        size = diff.size();
        benchmark::DoNotOptimize(diff.data());
    }
    state.counters["bytes"] = static_cast<double>(t.before.size());
    state.counters["diff_bytes"] = static_cast<double>(size);
}

// The anchor: GNU diff's unified diff of the same files, its output thrown away (exit status 1: they differ).
void UnifiedDiff_gnuDiff(benchmark::State& state) {
    const Texts& t = texts();
    for (auto _ : state)
        runChild({"sh", "-c", "diff -u \"$0\" \"$1\" >/dev/null; test $? -eq 1", t.beforePath, t.afterPath});
    state.counters["bytes"] = static_cast<double>(t.before.size());
}

// Reported as counters: the rise of the peak resident size over the diff, in bytes and against the file's size.
void UnifiedDiff_peakMemory(benchmark::State& state) {
    const Texts& t = texts();
    double rise = 0;
    for (auto _ : state) {
        const auto report =
            nlohmann::json::parse(runChild({HVDLK_DIFF_PEAK_PROGRAM, t.beforePath, t.afterPath}, true).output);
        rise = std::max(rise, (report["peak_kib"].get<double>() - report["before_kib"].get<double>()) * 1024);
    }
    state.counters["bytes"] = static_cast<double>(t.before.size());
    state.counters["peak_rise_bytes"] = rise;
    state.counters["peak_ratio"] = rise / static_cast<double>(t.before.size());
}

} // namespace

BENCHMARK(UnifiedDiff_dryRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(UnifiedDiff_gnuDiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(UnifiedDiff_peakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
