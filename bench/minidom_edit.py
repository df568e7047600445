"""The anchor of the document benchmark: the same read, edit and write as the tool's Configuration command,
done with xml.dom.minidom, its pretty printer and the removal of blank lines.

    python3 minidom_edit.py SOURCE TARGET

Prints the seconds the edit took, from reading SOURCE to having written TARGET (the interpreter's own
start is left out)."""

import sys
import time
from xml.dom import minidom

BRIDGE_ITEMS = [("HvUsernames", "bridge-user"), ("HvPasswords", "bench-password"), ("HvHosts", "192.168.10.20"),
                ("HvPorts", "443")]
STORAGE_ITEMS = [("FilepoolPreallocationOff", "Boolean", "1"),
                 ("DisableLowDiskSpaceDeletionOnSecondaryDataVolume", "Boolean", "1"),
                 ("PrimaryDbSizeApproximationFactor", "Float", "0.05")]


def config_item(dom, name, kind, value):
    item = dom.createElement("ConfigItem")
    item.setAttribute("name", name)
    item.setAttribute("type", kind)
    item.setAttribute("value", value)
    return item


def edit(source, target):
    dom = minidom.parse(source)
    servers = dom.getElementsByTagName("CmnServ")[0]
    old = servers.getElementsByTagName("Hv")
    if old:
        servers.removeChild(old[0])
    bridge = dom.createElement("Hv")
    for name, value in BRIDGE_ITEMS:
        bridge.appendChild(config_item(dom, name, "String", value))
    servers.appendChild(bridge)

    storage = dom.getElementsByTagName("CmnSys")[0].getElementsByTagName("Storage")[0]
    names = {name for name, _, _ in STORAGE_ITEMS}
    for item in storage.getElementsByTagName("ConfigItem"):
        if item.getAttribute("name") in names:
            storage.removeChild(item)
    for name, kind, value in STORAGE_ITEMS:
        storage.appendChild(config_item(dom, name, kind, value))

    pretty = dom.toprettyxml(indent="\t")
    text = "\n".join(line for line in pretty.split("\n") if line.strip())
    with open(target, "w", encoding="utf-8", newline="\r\n") as out:
        out.write(text + "\n")


def main():
    start = time.perf_counter()
    edit(sys.argv[1], sys.argv[2])
    print(f"{time.perf_counter() - start:.6f}")


if __name__ == "__main__":
    main()
