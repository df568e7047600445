// Reading a 10 MB daemon configuration, applying the bridge settings to it and writing it, against the
// same edit with Python's xml.dom.minidom and its pretty printer, and against the least any correct writer
// does (copying the file to a temporary file beside it, syncing it and renaming it over the original); the
// parser's own share (libexpat with no handler); and the edit's peak memory against the file's size.

#include "bench/BenchSupport.h"
#include "bench/DaemonConfig.h"
#include "bridge/ConfigDocument.h"
#include "platform/posix/PosixPlatform.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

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

[[noreturn]] void failed(const char* what, const std::string& path) {
    throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// What the edit's reader cannot go below: libexpat alone over the same text, with no handler set.
void ConfigDocument_parserAlone(benchmark::State& state) {
    const Document& d = document();
    for (auto _ : state) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        const bool parsed =
            XML_Parse(parser, d.text.data(), static_cast<int>(d.text.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        if (!parsed)
            state.SkipWithError("the generated document did not parse");
    }
    state.counters["bytes"] = static_cast<double>(d.text.size());
}

// The floor: the file's bytes copied to a temporary file beside it, synced and renamed over it.
void copySyncRename(const std::string& path) {
    const std::string temporary = path + ".tmp";
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        failed("open", path);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        failed("create", temporary);
    static char buffer[1 << 20];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0)
            failed("read", path);
        if (got == 0)
            break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, buffer + written, static_cast<std::size_t>(got - written));
            if (put < 0)
                failed("write", temporary);
            written += put;
        }
    }
    if (::fsync(out) != 0)
        failed("sync", temporary);
    ::close(out);
    ::close(in);
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        failed("rename", temporary);
}

void ConfigDocument_copySyncRename(benchmark::State& state) {
    const Document& d = document();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string& path = d.fresh();
        state.ResumeTiming();
        copySyncRename(path);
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

// What the edit's tree holds for the document, measured on the tree the edit reads: the size of a node and of
// an attribute, and the whole tree against the file's size.
void ConfigDocument_treeFootprint(benchmark::State& state) {
    const Document& d = document();
    hvdlk::XmlDocument::Footprint footprint;
    for (auto _ : state)
        footprint = hvdlk::parseXmlDocument(d.text, hvdlk::WhiteSpace::WhereWritten).footprint();
    const double tree =
        static_cast<double>(footprint.nodeBytes + footprint.attributeBytes + footprint.textBytes + footprint.nameBytes);
    state.counters["bytes"] = static_cast<double>(d.text.size());
    state.counters["node_bytes"] = static_cast<double>(footprint.nodeBytes) / static_cast<double>(footprint.nodes);
    state.counters["attribute_bytes"] =
        static_cast<double>(footprint.attributeBytes) / static_cast<double>(footprint.attributes);
    state.counters["tree_ratio"] = tree / static_cast<double>(d.text.size());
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
BENCHMARK(ConfigDocument_parserAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ConfigDocument_copySyncRename)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ConfigDocument_minidom)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(ConfigDocument_treeFootprint)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ConfigDocument_peakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
