/*
 * Gathers a replacement's bytes in memory and decides at commit whether the file needs writing.
 * Commit compares them with the present bytes, and only when they differ calls the watch, the
 * machine and the callbacks, in that order. A replacement refers to the callbacks of its
 * ObservedFileSystem, so it must not outlive it.
 */
#include "platform/ObservedFileSystem.h"

#include <optional>
#include <utility>

namespace hvdlk {

namespace {

class ObservedReplacement : public FileReplacement {
public:
    ObservedReplacement(FileSystem& machine, std::string path, const ObservedFileSystem::Replaced& replaced,
                        const ObservedFileSystem::Watch& watch)
        : machine_(machine), path_(std::move(path)), replaced_(replaced), watch_(watch) {}

    void write(std::string_view bytes) override { bytes_.append(bytes); }

    void commit() override {
        std::optional<std::string> before;
        if (machine_.isFile(path_)) {
            try {
                before = machine_.readFile(path_);
            } catch (const PlatformError&) {
                // Unreadable now: the replacement below says whether it can be written.
            }
        }
        // An empty file given no bytes stops here; a missing or unreadable one has no before and
        // is written even then.
        if (before && *before == bytes_)
            return;
        // Outside the try: when this throws, nothing is written and replaced is not called.
        if (watch_.replacing)
            watch_.replacing(path_, before, bytes_);
        try {
            machine_.replaceFile(path_, bytes_);
        } catch (...) {
            if (watch_.replaced)
                watch_.replaced(path_, false);
            throw;
        }
        if (watch_.replaced)
            watch_.replaced(path_, true);
        if (replaced_)
            replaced_(path_, before.value_or(std::string()), bytes_);
    }

private:
    FileSystem& machine_;
    const std::string path_;
    const ObservedFileSystem::Replaced& replaced_;
    const ObservedFileSystem::Watch& watch_;
    std::string bytes_;
};

} // namespace

std::unique_ptr<FileReplacement> ObservedFileSystem::beginReplacement(const std::string& path) {
    return std::make_unique<ObservedReplacement>(machine_, path, replaced_, watch_);
}

} // namespace hvdlk
