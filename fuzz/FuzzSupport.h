#pragma once

// What the fuzz targets share: stopping loudly on a broken invariant, and small fakes of the platform that
// keep files in memory and answer for child programs.

#include "platform/Platform.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace hvdlk::fuzz {

// A broken invariant is a finding: it stops the run like a crash, so that the fuzzer keeps the input.
inline void require(bool holds, const char* invariant) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

// Files held in memory under their Windows paths; nothing else exists.
class MemoryFiles : public FileSystem {
public:
    std::map<std::string, std::string> files;
    int replacements = 0;

    bool drivePresent(char) const override { return false; }
    bool exists(const std::string& path) const override { return files.count(path) != 0; }
    bool isFile(const std::string& path) const override { return exists(path); }
    bool isFolder(const std::string&) const override { return false; }
    std::vector<std::string> listFolder(const std::string& path) const override {
        throw PlatformError("The system cannot find the path specified: '" + path + "'", PlatformError::Kind::NotFound);
    }
    void walk(const std::string&, const std::function<bool(const FolderEntries&)>&) const override {}
    std::string readFile(const std::string& path) const override {
        auto found = files.find(path);
        if (found == files.end())
            throw PlatformError("The system cannot find the file specified: '" + path + "'",
                                PlatformError::Kind::NotFound);
        return found->second;
    }
    std::unique_ptr<FileReplacement> beginReplacement(const std::string& path) override {
        class InMemory : public FileReplacement {
        public:
            InMemory(MemoryFiles& files, std::string path) : files_(files), path_(std::move(path)) {}
            void write(std::string_view bytes) override { bytes_ += bytes; }
            void commit() override {
                files_.files[path_] = bytes_;
                ++files_.replacements;
            }

        private:
            MemoryFiles& files_;
            std::string path_;
            std::string bytes_;
        };
        return std::make_unique<InMemory>(*this, path);
    }
};

// Every program ends with exit status 0 and prints `output`; the calls are recorded.
class FixedPrograms : public ChildPrograms {
public:
    explicit FixedPrograms(std::string output) : output_(std::move(output)) {}

    struct Call {
        std::string program;
        std::vector<std::string> arguments;
    };
    std::vector<Call> calls;

    ChildResult run(const std::string& program, const std::vector<std::string>& arguments,
                    bool captureOutput) override {
        calls.push_back({program, arguments});
        return {0, captureOutput ? output_ : std::string()};
    }

private:
    std::string output_;
};

} // namespace hvdlk::fuzz
