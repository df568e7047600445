#pragma once

// Finding the two products' files and folders on the local machine. A search that finds nothing says so
// and asks nothing; the calling command decides what follows.

#include "common/Feedback.h"
#include "platform/Platform.h"

#include <optional>
#include <string>

namespace hvdlk {

// The first file named exactly `filename` under "{drive}\Program Files\Morvane" of the present drives A
// to Z: on each drive the one in "Morvane Daskel Server" below it, else the first the tree's walk (top-down,
// depth first) reaches. Shows the wait cursor while it scans. Never fails.
std::optional<std::string> findFilePath(Feedback& feedback, const FileSystem& files, const std::string& filename);

// The daemon configuration as a run that asks nothing finds it: where findFilePath finds it, else in the folder
// given up front for it (Question::DaskelFolder); nothing when neither holds the file.
std::optional<std::string> findDaemonConfiguration(Feedback& feedback, const FileSystem& files);

// "C:\Program Files\{entry}\ProServer" or "...\Storage" for the first entry containing "Kelvra" that holds
// either (ProServer first). Throws PlatformError when such an entry cannot be listed.
std::optional<std::string> findHvProgramFileDirectory(const FileSystem& files);

// True for the ProServer edition, judged the same way under "C:\ProgramData". Throws like the above.
bool checkIfPro(const FileSystem& files);

// "C:\MorvaneConfig" when it can be listed and holds "DataStore.mvlocate". Never fails.
std::optional<std::string> findMvConfigFileDirectory(const FileSystem& files);

} // namespace hvdlk
