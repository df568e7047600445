// The rewriting of a volume file's target sizes: only the sizes change, every line keeps its place and ends
// in CR LF, a failure writes nothing, and rewriting the rewritten file changes nothing.

#include "common/OperationError.h"
#include "fuzz/FuzzSupport.h"
#include "platform/posix/PosixPlatform.h"
#include "storage/adjustStorageTargetSize.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace hvdlk;
using hvdlk::fuzz::require;

const std::string PATH = "E:\\MorvaneData\\Volume01\\volume.mvconfig";
const std::string SIZE = "254721126400";
// What fsutil prints for every drive.
const std::string FSUTIL_OUTPUT = "Total free bytes                :    71,237,951,488 ( 66.3 GB)\r\n"
                                  "Total bytes                     :   254,721,126,400 (237.2 GB)\r\n"
                                  "Total quota free bytes          :    71,237,951,488 ( 66.3 GB)\r\n";

// Lines as the file holds them: CR LF, LF and CR each end one.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

// The line with the value of every <TargetSize>...</TargetSize> taken out, each opening tag closed by the
// nearest closing tag after it.
std::string withoutSizes(const std::string& line, std::vector<std::string>* sizes = nullptr) {
    const std::string open = "<TargetSize>", close = "</TargetSize>";
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = line.find(open, from);
        const std::size_t end = at == std::string::npos ? at : line.find(close, at + open.size());
        if (end == std::string::npos)
            break;
        if (sizes)
            sizes->push_back(line.substr(at + open.size(), end - at - open.size()));
        out += line.substr(from, at - from) + open + close;
        from = end + close.size();
    }
    return out + line.substr(from);
}

// What names the line's drive: nothing for a line without "Path", else the text after its first "<Path>" up
// to the first ":" (or that there is no "<Path>").
std::optional<std::string> driveOf(const std::string& line) {
    if (line.find("Path") == std::string::npos)
        return std::nullopt;
    const std::size_t open = line.find("<Path>");
    if (open == std::string::npos)
        return "no <Path>";
    return line.substr(open, line.find(':', open) - open);
}

struct Machine {
    fuzz::MemoryFiles files;
    posix::PosixProcesses processes;
    posix::PosixServices services{files};
    fuzz::FixedPrograms programs{FSUTIL_OUTPUT};
    posix::PosixSystemInfo system;
    posix::PosixExecutable executable;
    posix::Windows1252 text;
    Platform platform{files, processes, services, programs, system, executable, text};
};

// The file after the rewrite, or nothing when it failed (having written nothing).
std::optional<std::string> rewrite(Machine& machine, const std::string& bytes) {
    machine.files.files[PATH] = bytes;
    const int before = machine.files.replacements;
    try {
        storage::parseAndUpdateMvConfig(machine.platform, PATH);
    } catch (const OperationError&) {
        require(machine.files.replacements == before, "a failed rewrite writes nothing");
        return std::nullopt;
    } catch (const PlatformError&) {
        require(machine.files.replacements == before, "a failed rewrite writes nothing");
        return std::nullopt;
    }
    require(machine.files.replacements == before + 1, "a rewrite writes the file once");
    return machine.files.files[PATH];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Machine machine;
    const std::optional<std::string> output = rewrite(machine, input);
    if (!output)
        return 0;
    for (const auto& call : machine.programs.calls)
        require(call.program == storage::FSUTIL_PATH && call.arguments.size() == 3 && call.arguments[0] == "volume" &&
                    call.arguments[1] == "diskfree" && !call.arguments[2].empty() && call.arguments[2].back() == ':',
                "fsutil is asked for the free space of a drive");

    const std::vector<std::string> before = linesOf(input);
    const std::vector<std::string> after = linesOf(*output);
    require(before.size() == after.size(), "every line keeps its place");
    for (std::size_t i = 0, at = 0; i < after.size(); ++i) {
        at += after[i].size();
        if (i + 1 < after.size() || (!input.empty() && (input.back() == '\n' || input.back() == '\r'))) {
            require(output->compare(at, 2, "\r\n") == 0, "every line ends in CR LF");
            at += 2;
        }
        std::vector<std::string> sizes;
        require(withoutSizes(after[i], &sizes) == withoutSizes(before[i]), "only the target sizes change");
        if (after[i] != before[i])
            for (const std::string& written : sizes)
                require(written == SIZE, "a changed size is the drive's size");
    }
    // Unless a replaced value held the text that named a line's drive (the drive is taken before the sizes are
    // replaced), the rewritten file names the same drives on the same lines, and rewriting it changes nothing.
    bool sameDrives = true;
    for (std::size_t i = 0; i < after.size(); ++i)
        sameDrives = sameDrives && driveOf(after[i]) == driveOf(before[i]);
    if (sameDrives)
        require(rewrite(machine, *output) == output, "rewriting the rewritten file changes nothing");
    return 0;
}
