// Reading a 10 MB daemon configuration, applying the bridge settings to it and writing it, against the
// same edit with Python's xml.dom.minidom and its pretty printer; and the edit's peak memory against the
// file's size.

#include "bench/BenchSupport.h"
#include "bench/DaemonConfig.h"
#include "bridge/ConfigDocument.h"
#include "platform/posix/PosixPlatform.h"

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace {

using hvdlk::bench::runChild;

constexpr std::size_t DOCUMENT_SIZE = 10 * 1024 * 1024;

struct Document {
    hvdlk::bench::TempFolder folder{"hvdlk-bench-document"};
    std::string text = hvdlk::bench::makeDaemonConfig(DOCUMENT_SIZE);
    std::string source = folder.path() + "/VmsDaemonConfig.cfg";
    std::string edited = folder.path() + "/edited.cfg";

    Document() { hvdlk::bench::writeWholeFile(source, text); }

    // A fresh copy of the source for an edit in place.
    const std::string& fresh() const {
        hvdlk::bench::writeWholeFile(edited, text);
        return edited;
    }
};

const Document& document() {
    static Document instance;
    return instance;
}

// What the Configuration command does with the file.
void ConfigDocument_readApplyWrite(benchmark::State& state) {
    const Document& d = document();
    hvdlk::posix::PosixFileSystem files;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string& path = d.fresh();
        state.ResumeTiming();
        hvdlk::addBridgeSettingsToFile(files, path, "bridge-user", "bench-password", "192.168.10.20", "443");
    }
    state.counters["bytes"] = static_cast<double>(d.text.size());
}

void ConfigDocument_minidom(benchmark::State& state) {
    const Document& d = document();
    for (auto _ : state) {
        const std::string seconds =
            runChild({"python3", HVDLK_BENCH_SOURCE_DIR "/minidom_edit.py", d.source, d.edited}, true).output;
        state.SetIterationTime(std::stod(seconds));
    }
    state.counters["bytes"] = static_cast<double>(d.text.size());
}

// Reported as counters: the rise of the peak resident size over the edit, in bytes and against the file's size.
void ConfigDocument_peakMemory(benchmark::State& state) {
    const Document& d = document();
    double rise = 0;
    for (auto _ : state) {
        const auto report = nlohmann::json::parse(runChild({HVDLK_PEAK_PROGRAM, d.fresh()}, true).output);
        rise = std::max(rise, (report["peak_kib"].get<double>() - report["before_kib"].get<double>()) * 1024);
    }
    state.counters["bytes"] = static_cast<double>(d.text.size());
    state.counters["peak_rise_bytes"] = rise;
    state.counters["peak_ratio"] = rise / static_cast<double>(d.text.size());
}

} // namespace

BENCHMARK(ConfigDocument_readApplyWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ConfigDocument_minidom)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(ConfigDocument_peakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
