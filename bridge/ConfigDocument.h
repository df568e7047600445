#pragma once

// The Daskel configuration documents ("VmsDaemonConfig.cfg", "DaemonLogger.xml"): the edits the
// Configuration and Cleanup commands make on them, over the XML documents of xml/.

#include "xml/XmlDocument.h"
#include "xml/XmlReader.h"
#include "xml/XmlWriter.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hvdlk {

// A Daskel document from its file, and back to it: the XML documents of xml/ with their failures
// (MissingFileError when the file does not exist; the old file kept whole when writing fails).
XmlDocument readConfigDocument(const FileSystem& files, const std::string& path,
                               WhiteSpace whiteSpace = WhiteSpace::All);
void writeConfigDocument(FileSystem& files, const XmlDocument& dom, const std::string& path);

// A new ConfigItem element with the attributes name, type and value in that order, appended as the last
// child of parent. Throws OperationError for a text holding a NUL character, which XML cannot hold; the
// tree is then not touched.
XmlNode createConfigItem(XmlNode parent, const std::string& name, const std::string& type, const std::string& value);

// Puts the bridge user, its password and the server's address and port into a new Hv element at the end
// of the first CmnServ (replacing the first Hv found there), and the three storage items at the end of
// the first Storage of the first CmnSys (replacing every item of those names). Throws OperationError
// when an element it needs is missing or one to be removed is not a direct child of its parent; the
// document may then be changed in part and must not be written.
void applyBridgeSettings(XmlDocument& dom, const std::string& userName, const std::string& password,
                         const std::string& host, const std::string& port);

// readConfigDocument, applyBridgeSettings and writeConfigDocument in one, with the same failures. It writes the
// same bytes with less memory: the tree leaves out the white-space texts that the written form drops
// whatever else the element holds (this edit only ever adds to the elements it takes children from).
void addBridgeSettingsToFile(FileSystem& files, const std::string& path, const std::string& userName,
                             const std::string& password, const std::string& host, const std::string& port);

// Removes the first Hv below the first CmnServ. False, the document unchanged, when there is none.
// Throws OperationError when there is no CmnServ or the Hv is not a direct child of it.
bool removeBridgeSettings(XmlDocument& dom);

// Removes every logger entry of the bridge from the root of a logger file; false, the document unchanged, when
// there is none. Throws OperationError when such an entry is not a direct child of the root.
bool removeBridgeLoggers(XmlDocument& dom);

// The bridge settings as a configuration holds them (the values of the first Hv below the first CmnServ).
struct BridgeSettings {
    std::string userName;
    std::string password;
    std::string host;
    std::string port;

    // Whether they connect Daskel to the recorder at host and port, as a user with a password.
    bool connect(const std::string& recorderHost, const std::string& recorderPort) const {
        return host == recorderHost && port == recorderPort && !userName.empty() && !password.empty();
    }
};
// Nothing when there is no such Hv element; an item it lacks reads as empty.
std::optional<BridgeSettings> bridgeSettingsIn(const XmlDocument& dom);

// A Daskel file's bytes as they may be shown: the value of every item named HvPasswords masked, however the
// item is written; everything else as it was. A text that cannot be read as XML is shown as it is only when
// it could not hold such an item.
std::string withBridgePasswordsMasked(std::string_view bytes);

// The names of the bridge's logger entries that a logger file holds at its root, and all of them.
std::vector<std::string> bridgeLoggersIn(const XmlDocument& dom);
std::vector<std::string> allBridgeLoggers();

} // namespace hvdlk
