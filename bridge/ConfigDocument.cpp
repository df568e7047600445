/*
 * Edits and reads the bridge's parts of two XML files: the Hv element and three storage items of
 * the daemon configuration, and the logger entries of the logger file. The edits work on a tree in
 * memory, and only the write functions touch the file, so a caller that stops at an exception
 * leaves the file as it was. Elements are searched for below a scope, but removed only as direct
 * children of the expected parent; otherwise an OperationError is thrown. The tables at the top
 * drive adding, removing and looking up alike, so a name changed there changes all of these
 * together.
 */
#include "bridge/ConfigDocument.h"

#include "common/Text.h"
#include "xml/XmlMask.h"

#include <string_view>
#include <vector>

namespace hvdlk {

namespace {

struct Item {
    const char* name;
    const char* type;
    const char* value;
};

// The order here is the order in which the items are written. The names also decide which existing
// items are taken out first, so an item dropped from this table is no longer replaced in older
// files.
constexpr Item STORAGE_ITEMS[] = {
    {"FilepoolPreallocationOff", "Boolean", "1"},
    {"DisableLowDiskSpaceDeletionOnSecondaryDataVolume", "Boolean", "1"},
    {"PrimaryDbSizeApproximationFactor", "Float", "0.05"},
};

// Shared by writing, reading and masking: were the name to differ between them, a written password
// could be shown unmasked.
constexpr const char* PASSWORD_ITEM = "HvPasswords";

constexpr const char* BRIDGE_LOGGERS[] = {
    "CmnServ.HvStorage.HvDeviceInfoCacheManager", "CmnServ.HvStorage.HvTimelineLoader",
    "CmnServ.HvStorage.HvTimelineLoaderManager",  "CmnServ.HvStorage.HvStreamController",
    "CmnServ.HvStorage.HvClipLookupUtil",         "CmnServ.MediaServer.Detail.MediaQueryHandler",
};

// Throws instead of returning an empty node, so callers can use the result unchecked. The scope's
// name serves only the message.
XmlNode requireElement(XmlNode scope, const char* tag, const char* scopeName) {
    XmlNode found = findFirstElement(scope, tag);
    if (!found)
        throw OperationError(std::string("missing ") + tag + " element below " + scopeName);
    return found;
}

// A search can also find an element deeper down, which parent could not remove as its own child.
void requireDirectChild(XmlNode parent, XmlNode child, const char* parentName) {
    if (child.parent() != parent)
        throw OperationError(std::string(child.name()) + " element is not a direct child of " + parentName +
                             " and cannot be removed");
}

// Checks every element first: removing one takes its subtree along, which may hold another of them.
void removeAll(XmlNode parent, const std::vector<XmlNode>& children, const char* parentName) {
    for (XmlNode child : children)
        requireDirectChild(parent, child, parentName);
    for (XmlNode child : children)
        parent.removeChild(child);
}

bool isStorageItemName(std::string_view name) {
    for (const Item& item : STORAGE_ITEMS)
        if (name == item.name)
            return true;
    return false;
}

} // namespace

XmlDocument readConfigDocument(const FileSystem& files, const std::string& path, WhiteSpace whiteSpace) {
    return readXmlDocument(files, path, whiteSpace);
}

void writeConfigDocument(FileSystem& files, const XmlDocument& dom, const std::string& path) {
    writeXmlDocument(files, dom, path);
}

XmlNode createConfigItem(XmlNode parent, const std::string& name, const std::string& type, const std::string& value) {
    // Checked before the element is appended, so a refused text leaves no half-filled item behind.
    for (const std::string* text : {&name, &type, &value})
        if (text->find('\0') != std::string::npos)
            throw OperationError("a configuration item holds a NUL character, which XML cannot hold");
    XmlNode item = parent.appendElement("ConfigItem");
    item.appendAttribute("name", name);
    item.appendAttribute("type", type);
    item.appendAttribute("value", value);
    return item;
}

void applyBridgeSettings(XmlDocument& dom, const std::string& userName, const std::string& password,
                         const std::string& host, const std::string& port) {
    const XmlNode root = dom.root();
    XmlNode servers = requireElement(root, "CmnServ", "the root element");
    // The old element goes with everything in it, so items other than the four written below are
    // not carried over.
    if (XmlNode old = findFirstElement(servers, "Hv")) {
        requireDirectChild(servers, old, "CmnServ");
        servers.removeChild(old);
    }
    XmlNode bridge = servers.appendElement("Hv");
    createConfigItem(bridge, "HvUsernames", "String", userName);
    createConfigItem(bridge, PASSWORD_ITEM, "String", password);
    createConfigItem(bridge, "HvHosts", "String", host);
    createConfigItem(bridge, "HvPorts", "String", port);

    // The new Hv element is already in the tree here. If CmnSys or Storage is missing, the
    // exception leaves the tree changed in part.
    XmlNode system = requireElement(root, "CmnSys", "the root element");
    XmlNode storage = requireElement(system, "Storage", "CmnSys");
    // Collected first, so that all are checked before one is removed. Duplicates go too: a Storage
    // with two FilepoolPreallocationOff items and neither of the others ends up with three items,
    // one of each name.
    std::vector<XmlNode> replaced;
    for (XmlNode item : findElements(storage, "ConfigItem"))
        if (isStorageItemName(item.attribute("name")))
            replaced.push_back(item);
    removeAll(storage, replaced, "Storage");
    for (const Item& item : STORAGE_ITEMS)
        createConfigItem(storage, item.name, item.type, item.value);
}

void addBridgeSettingsToFile(FileSystem& files, const std::string& path, const std::string& userName,
                             const std::string& password, const std::string& host, const std::string& port) {
    // An exception from reading or editing passes straight through and skips the write, so a
    // partly changed tree never reaches the file.
    XmlDocument dom = readConfigDocument(files, path, WhiteSpace::WhereWritten);
    applyBridgeSettings(dom, userName, password, host, port);
    writeConfigDocument(files, dom, path);
}

bool removeBridgeSettings(XmlDocument& dom) {
    XmlNode servers = requireElement(dom.root(), "CmnServ", "the root element");
    XmlNode bridge = findFirstElement(servers, "Hv");
    if (!bridge)
        return false;
    // Comes before the removal, so the document is still unchanged when this throws.
    requireDirectChild(servers, bridge, "CmnServ");
    servers.removeChild(bridge);
    return true;
}

bool removeBridgeLoggers(XmlDocument& dom) {
    XmlNode root = dom.root();
    bool removed = false;
    // Each name is checked and removed before the next is looked at. A misplaced entry of a later
    // name therefore throws after earlier names are already gone, and the tree must then not be
    // written.
    for (const char* name : BRIDGE_LOGGERS) {
        std::vector<XmlNode> entries;
        // The search covers nested loggers as well, so a bridge entry below another element makes
        // removeAll throw instead of being passed over.
        for (XmlNode logger : findElements(root, "logger"))
            if (logger.attribute("name") == name)
                entries.push_back(logger);
        removeAll(root, entries, "the root element");
        removed = removed || !entries.empty();
    }
    return removed;
}

// Unlike removeBridgeSettings, a missing CmnServ is no error here: it gives nothing, just as a
// missing Hv does.
std::optional<BridgeSettings> bridgeSettingsIn(const XmlDocument& dom) {
    const XmlNode servers = findFirstElement(dom.root(), "CmnServ");
    const XmlNode bridge = servers ? findFirstElement(servers, "Hv") : XmlNode();
    if (!bridge)
        return std::nullopt;
    BridgeSettings settings;
    const std::pair<const char*, std::string*> items[] = {{"HvUsernames", &settings.userName},
                                                          {PASSWORD_ITEM, &settings.password},
                                                          {"HvHosts", &settings.host},
                                                          {"HvPorts", &settings.port}};
    // Items of other names are ignored. When a name occurs twice, the later item overwrites the
    // earlier one.
    for (XmlNode item : findElements(bridge, "ConfigItem"))
        for (const auto& [name, value] : items)
            if (item.attribute("name") == name)
                *value = std::string(item.attribute("value"));
    return settings;
}

std::vector<std::string> bridgeLoggersIn(const XmlDocument& dom) {
    std::vector<std::string> present;
    // The outer loop runs over the table, so the result has the table's order, not the file's. The
    // break lists a name once even if the file repeats it, and nested loggers do not count.
    for (const char* name : BRIDGE_LOGGERS)
        for (XmlNode logger : findElements(dom.root(), "logger"))
            if (logger.attribute("name") == name && logger.parent() == dom.root()) {
                present.emplace_back(name);
                break;
            }
    return present;
}

std::vector<std::string> allBridgeLoggers() {
    return {std::begin(BRIDGE_LOGGERS), std::end(BRIDGE_LOGGERS)};
}

std::string withBridgePasswordsMasked(std::string_view bytes) {
    try {
        return withAttributeValuesReplaced(
            bytes,
            [](const StartTag& tag, std::string_view attribute) {
                // Only the item's name attribute decides, not the element's tag, so the value is
                // masked in whatever element carries that name.
                return attribute == "value" && tag.attribute("name") == PASSWORD_ITEM;
            },
            MASK, PASSWORD_ITEM);
    } catch (const std::exception&) {
        // Not XML (a data volume's file, say): it holds no such item to hide, unless its name is in it (or it
        // is in a wide encoding, where the name would not be found as bytes).
        if (bytes.find("Passwords") == std::string_view::npos && bytes.find('\0') == std::string_view::npos)
            return std::string(bytes);
        // Stands in for the whole text, since without a readable structure the password's place is
        // unknown. A UTF-16 file ends up here when it cannot be read, because its ASCII letters
        // each bring a NUL byte.
        return "(not shown: it could not be read to hide the passwords it may hold)\n";
    }
}

} // namespace hvdlk
