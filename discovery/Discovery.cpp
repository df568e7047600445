/*
 * Searches the disk through the FileSystem interface and keeps nothing between calls. There are
 * two kinds of search: by file name across the present drives, with a folder given up front as the
 * daemon configuration's fallback, and by edition folder under a fixed root, shared by the program
 * directory lookup and the ProServer test. Folders that cannot be listed mostly count as holding
 * nothing; the exception is a maker folder, whose failure reaches the caller.
 */
#include "discovery/Discovery.h"

#include "common/Text.h"
#include "discovery/FixedPaths.h"

#include <algorithm>
#include <vector>

namespace hvdlk {

namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The edition entry ("ProServer", then "Storage") of the first maker folder under root that has one.
std::optional<std::string> findEditionFolder(const FileSystem& files, const std::string& root) {
    std::vector<std::string> entries;
    try {
        entries = files.listFolder(root);
    } catch (const PlatformError&) {
        // An unreadable root is treated like one without a maker folder, so callers get nothing
        // instead of an exception.
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        if (!text::contains(entry, "Kelvra"))
            continue;
        const std::string makerFolder = text::joinPath(root, entry);
        const std::vector<std::string> editions = files.listFolder(makerFolder); // a failure ends the search
        // ProServer wins within one maker folder only: if the first matching folder holds just
        // Storage, a later one with ProServer is not looked at.
        for (const char* edition : {"ProServer", "Storage"})
            if (listed(editions, edition))
                return text::joinPath(makerFolder, edition);
    }
    return std::nullopt;
}

// The file named exactly `filename` directly in folder, or nothing; a folder that cannot be listed holds none.
std::optional<std::string> fileIn(const FileSystem& files, const std::string& folder, const std::string& filename) {
    std::vector<std::string> names;
    try {
        names = files.listFolder(folder);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    const std::string path = text::joinPath(folder, filename);
    // The listing is compared byte for byte, so a name differing in case does not match; isFile
    // then rules out a folder of that name.
    if (!listed(names, filename) || !files.isFile(path))
        return std::nullopt;
    return path;
}

bool endsWith(const std::string& path, const std::string& tail) {
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

std::optional<std::string> findFilePath(Feedback& feedback, const FileSystem& files, const std::string& filename) {
    // Held as a local so that it lasts through every return below.
    Feedback::WaitCursor wait(feedback);
    std::vector<char> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (files.drivePresent(letter))
            drives.push_back(letter);

    for (char letter : drives) {
        // For drive D this gives "D:\Program Files\Morvane"; the constant brings its own leading
        // backslash.
        const std::string root = std::string(1, letter) + ":" + MORVANE_PROGRAM_FOLDER;
        if (!files.exists(root))
            continue;
        // The server's own folder first: a copy elsewhere under the root (an old backup, say) that the walk
        // would reach earlier must not take the live file's place.
        if (auto live = fileIn(files, text::joinPath(root, DASKEL_SERVER_FOLDER), filename))
            return live;
        std::optional<std::string> found;
        files.walk(root, [&](const FolderEntries& folder) {
            if (listed(folder.files, filename))
                found = text::joinPath(folder.path, filename);
            // Answers false once the file is found, so that the first match is the one kept.
            return !found;
        });
        if (found)
            return found;
    }
    return std::nullopt;
}

std::optional<std::string> findDaemonConfiguration(Feedback& feedback, const FileSystem& files) {
    std::optional<std::string> path = findFilePath(feedback, files, VMS_DAEMON_CONFIG_NAME);
    // The given folder is asked for only after the search came back empty, so a file found on a
    // drive takes precedence.
    if (!path)
        if (const std::optional<std::string> folder = feedback.givenAnswer(Question::DaskelFolder))
            path = text::joinPath(*folder, VMS_DAEMON_CONFIG_NAME);
    // The path from the given folder has only been put together so far, so its existence is tested
    // here.
    if (path && !files.isFile(*path))
        return std::nullopt;
    return path;
}

std::optional<std::string> findHvProgramFileDirectory(const FileSystem& files) {
    return findEditionFolder(files, PROGRAM_FILES);
}

bool checkIfPro(const FileSystem& files) {
    auto edition = findEditionFolder(files, PROGRAM_DATA);
    // No edition folder at all also gives false. The backslash in the tail makes the whole last
    // part of the path have to match.
    return edition && endsWith(*edition, "\\ProServer");
}

std::optional<std::string> findMvConfigFileDirectory(const FileSystem& files) {
    try {
        // Called only to learn whether the folder can be listed; the entries are not used.
        files.listFolder(MORVANE_CONFIG_FOLDER);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    if (!files.exists(text::joinPath(MORVANE_CONFIG_FOLDER, DATA_STORE_LOCATOR_NAME)))
        return std::nullopt;
    return std::string(MORVANE_CONFIG_FOLDER);
}

} // namespace hvdlk
