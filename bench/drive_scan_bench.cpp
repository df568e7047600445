// The drive scan for the daemon configuration (findFilePath) in a tree of 200,000 files, against
// `find ROOT -name VmsDaemonConfig.cfg -print -quit` on the same tree with a warm cache. The file lies in
// the folder both walks reach last, so each reads the whole tree before it finds it.

#include "bench/BenchSupport.h"
#include "discovery/Discovery.h"
#include "platform/posix/PosixPlatform.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using hvdlk::bench::runChild;
using hvdlk::bench::TempFolder;

constexpr const char* TARGET = "VmsDaemonConfig.cfg";
constexpr int PRODUCTS = 8;
constexpr int MODULES = 25;
constexpr int COMPONENTS = 25;
constexpr int FILES_PER_FOLDER = 40; // 8 * 25 * 25 leaf folders of 40 files: 200,000 files

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path);
}

void makeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot make " + path);
    ::close(fd);
}

// The name the host's folder listing gives last.
std::string lastListed(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        throw std::runtime_error("cannot list " + folder);
    std::string last;
    while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            last = entry->d_name;
    ::closedir(dir);
    return last;
}

// A folder in parent that both walks take last: its name sorts after every sibling's, and among the names
// tried it is one the host's listing gives last (listing order follows the file system's hashing).
std::string makeLastFolder(const std::string& parent) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string name = "zz-final-" + std::to_string(attempt);
        makeFolder(parent + "/" + name);
        if (lastListed(parent) == name)
            return parent + "/" + name;
        ::rmdir((parent + "/" + name).c_str());
    }
    throw std::runtime_error("no folder name comes last in the listing of " + parent);
}

void fillLeaf(const std::string& folder, int files, int first = 0) {
    char name[64];
    for (int i = first; i < first + files; ++i) {
        std::snprintf(name, sizeof name, "/Component%02d.Part%03d.dll", i % 7, i);
        makeFile(folder + name);
    }
}

// Folder names per level below Morvane, and how many each level holds.
constexpr const char* LEVEL_NAMES[] = {"Product", "Module", "Bin"};
constexpr int LEVEL_SIZES[] = {PRODUCTS, MODULES, COMPONENTS};
constexpr int LEVELS = 3;

// An ordinary subtree: every level full, every leaf with its files.
void buildOrdinary(const std::string& folder, int level, int& files) {
    if (level == LEVELS) {
        fillLeaf(folder, FILES_PER_FOLDER);
        files += FILES_PER_FOLDER;
        return;
    }
    for (int i = 0; i < LEVEL_SIZES[level]; ++i) {
        const std::string child = folder + "/" + LEVEL_NAMES[level] + std::to_string(i);
        makeFolder(child);
        buildOrdinary(child, level + 1, files);
    }
}

// The subtree that holds the file: its ordinary folders first, then the one both walks take last.
std::string buildFinal(const std::string& folder, int level, int& files) {
    if (level == LEVELS) {
        // Alone, so that find cannot meet it before the other files of its folder.
        makeFile(folder + "/" + TARGET);
        files += 1;
        return folder + "/" + TARGET;
    }
    for (int i = 0; i < LEVEL_SIZES[level] - 1; ++i) {
        const std::string child = folder + "/" + LEVEL_NAMES[level] + std::to_string(i);
        makeFolder(child);
        buildOrdinary(child, level + 1, files);
    }
    return buildFinal(makeLastFolder(folder), level + 1, files);
}

struct Tree {
    TempFolder root{"hvdlk-bench-scan"};
    std::string morvane; // host path of C:\Program Files\Morvane
    std::string target;  // host path of the file
    int files = 0;

    Tree() {
        makeFolder(root.path() + "/C");
        makeFolder(root.path() + "/C/Program Files");
        morvane = root.path() + "/C/Program Files/Morvane";
        makeFolder(morvane);
        target = buildFinal(morvane, 0, files);
        // The files the last folder does not hold go to the first one.
        fillLeaf(morvane + "/Product0/Module0/Bin0", FILES_PER_FOLDER - 1, FILES_PER_FOLDER);
        files += FILES_PER_FOLDER - 1;
        ::setenv("HVDLK_SYSTEM_ROOT", root.path().c_str(), 1);

        // find must list the file last of all, or it would have less to read than the tool.
        const std::string all = runChild({"find", morvane, "-type", "f"}, true).output;
        if (all.size() < target.size() + 1 || all.compare(all.size() - target.size() - 1, target.size(), target) != 0)
            throw std::runtime_error("find does not reach the file last");
    }
};

const Tree& tree() {
    static Tree instance;
    return instance;
}

void DriveScan_findFilePath(benchmark::State& state) {
    const Tree& t = tree();
    hvdlk::posix::PosixFileSystem files;
    hvdlk::bench::SilentFeedback feedback;
    for (auto _ : state) {
        std::optional<std::string> found = hvdlk::findFilePath(feedback, files, TARGET);
        if (!found || hvdlk::posix::toHostPath(*found) != t.target)
            state.SkipWithError("findFilePath did not find the file");
        benchmark::DoNotOptimize(found);
    }
    state.counters["files"] = t.files;
}

void DriveScan_find(benchmark::State& state) {
    const Tree& t = tree();
    for (auto _ : state) {
        const std::string output = runChild({"find", t.morvane, "-name", TARGET, "-print", "-quit"}, true).output;
        if (output != t.target + "\n")
            state.SkipWithError("find did not find the file");
    }
    state.counters["files"] = t.files;
}

} // namespace

// The tool's scan, then its anchor; each warms the cache for the other.
BENCHMARK(DriveScan_findFilePath)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(DriveScan_find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
