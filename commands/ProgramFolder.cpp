/*
 * Looks at the program's own folder and the plugin folders in it, and puts every one that others
 * may write in into a single warning text.
 */
#include "commands/ProgramFolder.h"

#include "common/Text.h"

namespace hvdlk::commands {

namespace {

// Where Qt looks for the plugins the tool ships (qt.conf: beside the program).
const char* const PLUGIN_FOLDERS[] = {"platforms", "styles", "imageformats"};

} // namespace

std::string programFolderWarning(Platform& machine) {
    if (!machine.system.runsAsAdministrator())
        return {};
    // An empty folder name leaves nothing to look at, so no warning is given.
    const std::string own = machine.executable.ownFolder();
    if (own.empty())
        return {};
    std::vector<std::string> folders{own};
    // Only plugin folders that exist are looked at, after the program's own.
    for (const char* plugins : PLUGIN_FOLDERS) {
        const std::string folder = text::joinPath(own, plugins);
        if (machine.files.isFolder(folder))
            folders.push_back(folder);
    }
    std::string found;
    for (const std::string& folder : folders) {
        std::string who;
        try {
            who = machine.executable.othersWhoMayWrite(folder);
        } catch (const std::exception& error) {
            // Access that cannot be read is reported like write access, with the error's text, so
            // a failed look never passes for a good result.
            who = std::string("whoever may (its access could not be read: ") + error.what() + ")";
        }
        // Findings are joined as "A by X; B by Y".
        if (!who.empty())
            found += (found.empty() ? "" : "; ") + folder + " by " + who;
    }
    if (found.empty())
        return {};
    return "This program runs as administrator from a folder that others may write in (" + found +
           "): a library or plugin put there runs with administrator rights in the tool's next run. Install the tool "
           "with its MSI, or keep it in a folder only administrators may change, as the README says (\"The two "
           "folders' "
           "protection\").";
}

} // namespace hvdlk::commands
