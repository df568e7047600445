#pragma once

// The machine's files as a command sees them: everything passes through, but a replacement whose bytes equal
// the file's present bytes leaves the file alone (its time included), and every real replacement is told with
// the bytes before and after it.

#include "platform/Platform.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hvdlk {

class ObservedFileSystem : public FileSystem {
public:
    // before is empty for a file that did not exist.
    using Replaced = std::function<void(const std::string& path, const std::string& before, const std::string& after)>;
    // Told before a real replacement is made (before: nothing for a file that does not exist); what it throws stops
    // the replacement. Then `done` says whether it was made.
    struct Watch {
        std::function<void(const std::string& path, const std::optional<std::string>& before, const std::string& after)>
            replacing;
        std::function<void(const std::string& path, bool done)> replaced;
    };

    ObservedFileSystem(FileSystem& machine, Replaced replaced, Watch watch = {})
        : machine_(machine), replaced_(std::move(replaced)), watch_(std::move(watch)) {}

    bool drivePresent(char letter) const override { return machine_.drivePresent(letter); }
    bool exists(const std::string& path) const override { return machine_.exists(path); }
    bool isFile(const std::string& path) const override { return machine_.isFile(path); }
    bool isFolder(const std::string& path) const override { return machine_.isFolder(path); }
    std::vector<std::string> listFolder(const std::string& path) const override { return machine_.listFolder(path); }
    void walk(const std::string& root, const std::function<bool(const FolderEntries&)>& visit) const override {
        machine_.walk(root, visit);
    }
    std::string readFile(const std::string& path) const override { return machine_.readFile(path); }
    std::unique_ptr<FileReplacement> beginReplacement(const std::string& path) override;

private:
    FileSystem& machine_;
    Replaced replaced_;
    Watch watch_;
};

} // namespace hvdlk
