// The journal read back: whatever its lines hold (torn, damaged, written by someone else), reading it never fails,
// every line is either a record or passed over as damaged, a record of a run after its end never counts, and what a
// run says of its kept copies names a copy only in the form of a digest.

#include "fuzz/FuzzSupport.h"
#include "journal/History.h"
#include "journal/Journal.h"

#include <cstdint>
#include <set>
#include <string>

namespace {

using hvdlk::fuzz::require;

std::size_t lines(const std::string& content) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        const std::size_t stop = end == std::string::npos ? content.size() : end;
        if (stop > start)
            ++count;
        start = stop + 1;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hvdlk::journal;
    const std::string content(reinterpret_cast<const char*>(data), size);
    const Records read = parse(content);
    require(read.records.size() + read.damaged.size() == lines(content), "each line is a record or damaged");

    std::set<std::string> started;
    std::set<std::string> ended;
    for (const Json& record : read.records) {
        require(record.is_object() && record["type"].is_string() && record["run"].is_string(),
                "a record has its type and run");
        const std::string type = record["type"].get<std::string>();
        const std::string run = record["run"].get<std::string>();
        if (type == "run-started")
            require(started.insert(run).second, "a run starts once");
        else if (type != "copies-removed")
            require(ended.count(run) == 0, "nothing of a run counts after its end");
        if (type == "run-ended" && started.count(run))
            ended.insert(run);
    }

    const std::vector<RunRecord> runs = readRuns(read);
    for (const RunRecord& run : runs) {
        require(started.count(run.id) == 1, "a run read back was started");
        require(findRun(runs, run.id).has_value(), "a run is found by its id");
        (void)runJson(run).dump();
        for (const FileRecord& file : run.files)
            for (const auto& copy : {file.keptBefore, file.keptAfter})
                if (copy && isKeptCopyName(*copy))
                    require(copy->size() == 69 && copy->find_first_of("\\/.") == 64,
                            "a copy's name is a digest and its ending, nothing that leaves the folder");
    }
    return 0;
}
