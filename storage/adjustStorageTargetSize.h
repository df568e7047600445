#pragma once

// The target sizes of the Morvane data volumes. The data-store locator (DataStore.mvlocate) names the data
// folders; each holds a volume configuration file (*.mvconfig) whose <TargetSize> values are set to the total
// size of the disk volume named by the file's <Path> lines. Both files are text in the system's 8-bit code
// page; sizes are kept as decimal digit texts because they have no fixed upper bound.

#include "platform/Platform.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hvdlk::storage {

inline constexpr const char* FSUTIL_PATH = "C:\\Windows\\System32\\fsutil.exe";
// The volume tool of this machine: fsutil.exe in the system's folder (FSUTIL_PATH where Windows has its usual
// place).
std::string fsutilPath(const SystemInfo& system);

// A volume file just rewritten, with the target sizes set in it in the order of its lines.
using TargetSizesWritten = std::function<void(const std::string& file, const std::vector<std::string>& sizes)>;

// Rewrites the target sizes for every data folder of the locator in morvaneConfigDirectory, in the order of
// the locator's lines, telling `written` of each file once it is replaced. Stops at the first failure
// (OperationError or PlatformError); files rewritten before it stay rewritten.
void adjustStorageTargetSizeTask(Platform& platform, const std::string& morvaneConfigDirectory,
                                 const TargetSizesWritten& written = {});

// The data folder texts of the locator at path, one for each line holding "<Path>", as they stand between
// "<Path>" and the next "</Path>" or "<Path>" (or the end of the line, its line end included). Empty when
// the locator names none. Throws PlatformError when the file cannot be read or holds a byte the code page
// does not define.
std::vector<std::string> parseDataStoreForPaths(Platform& platform, const std::string& path);

// The first file whose name ends in ".mvconfig" in or below path (each folder's files before its
// subfolders), or nothing. Folders that are missing or cannot be listed hold nothing.
std::optional<std::string> findMvconfig(const FileSystem& files, const std::string& path);

// Sets every <TargetSize>...</TargetSize> of the file to the size of the drive named by the last "Path" line
// before it, and replaces the file in one piece; the sizes set, one for each line holding "TargetSize". Nothing
// is written when any line fails.
std::vector<std::string> parseAndUpdateMvConfig(Platform& platform, const std::string& mvconfigFile);

// The total size in bytes of the volume on driveLetter (a text such as "E:"), as decimal digits, from
// "fsutil volume diskfree". Throws PlatformError when fsutil cannot start, OperationError when it fails or
// its output does not give a whole number.
std::string getDriveSizeInBytes(ChildPrograms& programs, const std::string& driveLetter,
                                const std::string& fsutil = FSUTIL_PATH);

// Whether a run of a program only reads: the volume tool asked for a drive's size. Names compare without case,
// as Windows compares them.
bool readsOnly(const std::string& program, const std::vector<std::string>& arguments);

} // namespace hvdlk::storage
