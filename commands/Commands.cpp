#include "commands/Commands.h"

#include "bridge/CleanupCommand.h"
#include "bridge/ConfigurationCommand.h"
#include "commands/Check.h"
#include "memory/MemoryCommands.h"
#include "storage/StorageCommands.h"

#include <algorithm>
#include <stdexcept>

namespace hvdlk::commands {

const std::vector<Command>& all() {
    static const std::vector<Command> list = {
        {Id::Configuration, "Configuration", Placement::Menu, nullptr, "configure",
         "Create the bridge role and user on the recorder and write them into Daskel's configuration",
         /*reachesRecorder*/ true, /*hasDryRun*/ true, /*findsDaskelFiles*/ true, /*makesBridgeUser*/ true,
         /*onlyReads*/ false, bridge::configure},
        {Id::PrepareStorageVolume, "Prepare Storage Volume", Placement::Menu, nullptr, "prepare-storage-volume",
         "Ask the recorder for a forced garbage collection and wait for it", true, false, false, false, false,
         storage::prepareStorageVolume},
        {Id::StorageTargetSize, "Storage Target Size", Placement::Menu, nullptr, "storage-target-size",
         "Remove the recording based rule responses on the recorder and set each data volume's target size", true, true,
         false, false, false, storage::updateStorageSpaceAndStorageTargetSize},
        {Id::RemoveAssignedDevices, "Remove Assigned Devices", Placement::Menu, nullptr, "remove-assigned-devices",
         "Clear the local recorder's device assignments (ProServer)", true, false, false, false, false,
         storage::removeRecorderAssignments},
        {Id::ReduceMemoryUsage, "Reduce Memory\nUsage", Placement::LeftButton, "btnReduceMem", "reduce-memory",
         "Set the recorder service's memory limit and restart it", false, true, false, false, false,
         memory::tryUpdatingMemUsage},
        {Id::Cleanup, "Cleanup", Placement::RightButton, "btnCleanup", "cleanup",
         "Take the bridge settings and logger entries out of Daskel's files", false, true, true, false, false,
         bridge::cleanup},
        {Id::Check, nullptr, Placement::ConsoleOnly, nullptr, "check",
         "Read-only: is everything as the tool would set it?", true, false, true, false, true, checkSite},
    };
    return list;
}

const Command& command(Id id) {
    const std::vector<Command>& list = all();
    const auto found = std::find_if(list.begin(), list.end(), [id](const Command& c) { return c.id == id; });
    if (found == list.end())
        throw std::logic_error("a command missing from the list");
    return *found;
}

} // namespace hvdlk::commands
