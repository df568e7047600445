// Start-up to the first shown window: the tool against a bare Qt Widgets window program, both on the
// offscreen platform. A probe loaded into each program ends it right after its first window was shown.

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void runToFirstWindow(benchmark::State& state, const char* program) {
    const std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen",
                                                  std::string("LD_PRELOAD=") + HVDLK_STARTUP_PROBE};
    for (auto _ : state)
        hvdlk::bench::runChild({program}, false, environment);
}

void Startup_tool(benchmark::State& state) {
    runToFirstWindow(state, HVDLK_TOOL_PROGRAM);
}
void Startup_bareWindow(benchmark::State& state) {
    runToFirstWindow(state, HVDLK_BARE_WINDOW_PROGRAM);
}

} // namespace

BENCHMARK(Startup_tool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(Startup_bareWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
