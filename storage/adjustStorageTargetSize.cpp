#include "storage/adjustStorageTargetSize.h"

#include "common/OperationError.h"
#include "common/Text.h"
#include "common/Utf8.h"
#include "discovery/FixedPaths.h"

#include <algorithm>

namespace hvdlk::storage {

namespace {

constexpr std::string_view PATH_OPEN = "<Path>";
constexpr std::string_view PATH_CLOSE = "</Path>";
constexpr std::string_view SIZE_OPEN = "<TargetSize>";
constexpr std::string_view SIZE_CLOSE = "</TargetSize>";

// A text cut into lines. CR LF, a lone LF and a lone CR each end a line; whether the last line had an end
// is kept so that writing gives it back the same way.
struct TextLines {
    std::vector<std::string> lines;
    bool lastLineEnded = false;
};

TextLines splitLines(std::string_view text) {
    TextLines result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            result.lines.emplace_back(text.substr(start));
            result.lastLineEnded = false;
            return result;
        }
        result.lines.emplace_back(text.substr(start, end - start));
        result.lastLineEnded = true;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return result;
}

// Every line end is written as CR LF.
std::string joinLines(const TextLines& text) {
    std::string out;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        out += text.lines[i];
        if (i + 1 < text.lines.size() || text.lastLineEnded)
            out += "\r\n";
    }
    return out;
}

// The whole file as UTF-8 text, read through the system's 8-bit code page.
std::string readAnsiText(Platform& platform, const std::string& path) {
    return platform.text.toUtf8(platform.files.readFile(path));
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Every <TargetSize>...</TargetSize> of the line, each to the nearest closing tag after its opening tag,
// replaced by one holding size. An opening tag without a closing tag after it is left as it is.
std::string replaceTargetSizes(const std::string& line, const std::string& size) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = line.find(SIZE_OPEN, from);
        if (open == std::string::npos)
            break;
        const std::size_t close = line.find(SIZE_CLOSE, open + SIZE_OPEN.size());
        if (close == std::string::npos)
            break;
        out.append(line, from, open - from);
        out.append(SIZE_OPEN).append(size).append(SIZE_CLOSE);
        from = close + SIZE_CLOSE.size();
    }
    out.append(line, from, std::string::npos);
    return out;
}

} // namespace

void adjustStorageTargetSizeTask(Platform& platform, const std::string& morvaneConfigDirectory,
                                 const TargetSizesWritten& written) {
    const std::vector<std::string> dataFolders =
        parseDataStoreForPaths(platform, text::joinPath(morvaneConfigDirectory, DATA_STORE_LOCATOR_NAME));
    if (dataFolders.empty())
        throw OperationError("Paths not found in config file.");
    for (const std::string& folder : dataFolders) {
        const std::optional<std::string> mvconfig = findMvconfig(platform.files, folder);
        if (!mvconfig)
            throw OperationError(Msg::FileNotFound, "mvconfig file not found in " + folder + ".");
        const std::vector<std::string> sizes = parseAndUpdateMvConfig(platform, *mvconfig);
        if (written)
            written(*mvconfig, sizes);
    }
}

std::vector<std::string> parseDataStoreForPaths(Platform& platform, const std::string& path) {
    const std::string content = readAnsiText(platform, path);
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start < content.size()) {
        // The line with its end (normalised to "\n"), since an unclosed element runs up to and over it.
        std::size_t end = content.find_first_of("\r\n", start);
        std::string line;
        if (end == std::string::npos) {
            line = content.substr(start);
            end = content.size();
        } else {
            line = content.substr(start, end - start) + "\n";
            end += content.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        }
        start = end;

        const std::size_t open = line.find(PATH_OPEN);
        if (open == std::string::npos)
            continue;
        const std::size_t from = open + PATH_OPEN.size();
        const std::size_t stop = std::min(line.find(PATH_CLOSE, from), line.find(PATH_OPEN, from));
        folders.push_back(line.substr(from, stop == std::string::npos ? std::string::npos : stop - from));
    }
    return folders;
}

std::optional<std::string> findMvconfig(const FileSystem& files, const std::string& path) {
    std::optional<std::string> found;
    files.walk(path, [&](const FolderEntries& folder) {
        for (const std::string& name : folder.files) {
            if (endsWith(name, ".mvconfig")) {
                found = text::joinPath(folder.path, name);
                return false;
            }
        }
        return true;
    });
    return found;
}

std::vector<std::string> parseAndUpdateMvConfig(Platform& platform, const std::string& mvconfigFile) {
    TextLines text = splitLines(readAnsiText(platform, mvconfigFile));
    std::vector<std::string> sizesSet;
    std::optional<std::string> size; // of the drive named last; none before the first "Path" line
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        std::string& line = text.lines[i];
        const auto where = [&] { return "Line " + std::to_string(i + 1) + " of " + mvconfigFile; };
        if (text::contains(line, "Path")) {
            const std::size_t open = line.find(PATH_OPEN);
            if (open == std::string::npos)
                throw OperationError(where() + " contains \"Path\" but no <Path> that names a drive.");
            const std::size_t from = open + PATH_OPEN.size();
            const std::size_t colon = line.find(':', from);
            const std::string drive =
                line.substr(from, colon == std::string::npos ? std::string::npos : colon - from) + ":";
            size = getDriveSizeInBytes(platform.programs, drive, fsutilPath(platform.system));
        }
        if (text::contains(line, "TargetSize")) {
            if (!size)
                throw OperationError(where() + " sets a TargetSize before any <Path> line names its drive.");
            line = replaceTargetSizes(line, *size);
            sizesSet.push_back(*size);
        }
    }
    platform.files.replaceFile(mvconfigFile, platform.text.fromUtf8(joinLines(text)));
    return sizesSet;
}

std::string fsutilPath(const SystemInfo& system) {
    return text::joinPath(system.systemFolder(), "fsutil.exe");
}

bool readsOnly(const std::string& program, const std::vector<std::string>& arguments) {
    return text::equalsIgnoringCase(text::fileName(program), "fsutil.exe") && arguments.size() == 3 &&
           text::equalsIgnoringCase(arguments[0], "volume") && text::equalsIgnoringCase(arguments[1], "diskfree");
}

std::string getDriveSizeInBytes(ChildPrograms& programs, const std::string& driveLetter, const std::string& fsutil) {
    const ChildResult result = programs.run(fsutil, {"volume", "diskfree", driveLetter}, true);
    if (result.exitStatus != 0)
        throw OperationError("'" + fsutil + " volume diskfree " + driveLetter + "' ended with exit status " +
                             std::to_string(result.exitStatus) + ".");

    const std::string failure = "The output of fsutil for " + driveLetter;
    if (!utf8::isValid(result.output))
        throw OperationError(failure + " is not UTF-8 text.");
    // The second line reports the total size: "Total bytes   : 1,000,204,881,920 (931.5 GB)".
    const std::size_t firstEnd = result.output.find('\n');
    if (firstEnd == std::string::npos)
        throw OperationError(failure + " has no line for the total size.");
    const std::size_t secondEnd = result.output.find('\n', firstEnd + 1);
    const std::string line = result.output.substr(
        firstEnd + 1, secondEnd == std::string::npos ? std::string::npos : secondEnd - firstEnd - 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        throw OperationError(failure + " has no total size after a \":\" on its second line.");
    const std::size_t nextColon = line.find(':', colon + 1);
    const std::string value = text::trim(std::string_view(line).substr(
        colon + 1, nextColon == std::string::npos ? std::string::npos : nextColon - colon - 1));
    const std::size_t blank = value.find(' ');
    std::string number = value.substr(0, blank);
    number.erase(std::remove(number.begin(), number.end(), ','), number.end());
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw OperationError(failure + " gives no whole number of bytes: \"" + number + "\".");
    // The number ends the value or stands before its size in other units, " (931.5 GB)". Anything else after
    // it (digit groups separated by blanks, say) means the digits are only a piece of the number.
    if (blank != std::string::npos && value.compare(blank, 2, " (") != 0)
        throw OperationError(failure + " gives no whole number of bytes: \"" + value + "\".");
    // The number's own digits, as it is written back: no leading zeros.
    const std::size_t firstSignificant = number.find_first_not_of('0');
    return firstSignificant == std::string::npos ? "0" : number.substr(firstSignificant);
}

} // namespace hvdlk::storage
