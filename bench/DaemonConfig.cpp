#include "bench/DaemonConfig.h"

#include <cstdint>
#include <cstdio>

namespace hvdlk::bench {

namespace {

// A small fixed-seed generator, so that every run writes the same document.
class Random {
public:
    std::uint32_t next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    std::uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

const char* const SITE_NAMES[] = {"Main entrance", "Loading dock", "Parking level 2", "Zürich Süd",
                                  "Lobby & reception", "Warehouse \"B\"", "Perimeter north", "Kraków office"};

const char* const RECORDER_ITEMS[] = {"RecorderName",     "Address",           "Port",
                                      "UseTls",           "ReconnectDelaySec", "MaxBandwidthKbps",
                                      "TimeZone",         "StreamProfile",     "ArchivePath"};

const char* const CAMERA_ITEMS[] = {"DeviceId", "DisplayName", "Enabled", "FrameRate", "Resolution", "Codec"};

const char* const STORAGE_ITEMS[] = {"PrimaryDataVolume", "SecondaryDataVolume", "RetentionDays",
                                     "FilepoolPreallocationOff", "MaxVolumeUsagePercent"};

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void line(int depth, const std::string& text) {
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
        out_ += text;
        out_ += "\r\n";
    }

    void item(int depth, const char* name, const char* type, const std::string& value) {
        line(depth, std::string("<ConfigItem name=\"") + name + "\" type=\"" + type + "\" value=\"" + value + "\"/>");
    }

private:
    std::string& out_;
};

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        default:
            out += *p;
        }
    }
    return out;
}

std::string guid(Random& random) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", random.next(0xFFFFFFFFu), random.next(0x10000),
                  random.next(0x10000), random.next(0x10000), random.next(0x10000), random.next(0xFFFFFFFFu));
    return text;
}

void firstSections(Writer& w) {
    w.line(1, "<CmnServ>");
    w.item(2, "ServerName", "String", "DASKEL-01");
    w.item(2, "ListenPort", "Int", "9080");
    w.item(2, "EnableTls", "Boolean", "1");
    w.line(2, "<MediaServer>");
    w.item(3, "MaxSessions", "Int", "64");
    w.item(3, "SessionTimeoutSec", "Int", "300");
    w.line(2, "</MediaServer>");
    w.line(1, "</CmnServ>");
    w.line(0, "");
    w.line(1, "<CmnSys>");
    w.item(2, "SiteId", "String", "b3f1c2d4-8e2a-4c3b-9f10-2d7e5a6b4c01");
    w.line(2, "<Storage>");
    w.item(3, "PrimaryDataVolume", "String", "E:\\MorvaneData");
    w.item(3, "SecondaryDataVolume", "String", "F:\\MorvaneData");
    w.item(3, "FilepoolPreallocationOff", "Boolean", "0");
    w.item(3, "RetentionDays", "Int", "30");
    w.line(2, "</Storage>");
    w.line(1, "</CmnSys>");
}

void siteSections(Writer& w, Random& random, int site) {
    const char* siteName = SITE_NAMES[random.next(8)];
    w.line(0, "");
    w.line(1, "<!-- Recording site " + std::to_string(site) + ": " + std::string(siteName) + " -->");
    w.line(1, "<CmnServ site=\"" + std::to_string(site) + "\">");
    w.line(2, "<Recorder id=\"" + std::to_string(site) + "\">");
    w.line(3, "<Description>Recorder for " + escaped(siteName) + "</Description>");
    for (const char* name : RECORDER_ITEMS) {
        std::string value;
        const char* type = "String";
        switch (random.next(4)) {
        case 0:
            value = "10." + std::to_string(random.next(256)) + "." + std::to_string(random.next(256)) + "." +
                    std::to_string(1 + random.next(254));
            break;
        case 1:
            value = std::to_string(random.next(100000));
            type = "Int";
            break;
        case 2:
            value = random.next(2) ? "1" : "0";
            type = "Boolean";
            break;
        default:
            value = "D:\\Archive\\Site" + std::to_string(site) + "\\" + escaped(siteName);
        }
        w.item(3, name, type, value);
    }
    const int cameras = 2 + static_cast<int>(random.next(3));
    for (int c = 0; c < cameras; ++c) {
        w.line(3, "<Camera id=\"" + guid(random) + "\">");
        for (const char* name : CAMERA_ITEMS)
            w.item(4, name, "String", name[0] == 'D' ? "Camera " + std::to_string(site) + "." + std::to_string(c)
                                                     : std::to_string(random.next(4096)));
        w.line(3, "</Camera>");
    }
    w.line(2, "</Recorder>");
    w.line(1, "</CmnServ>");
    w.line(1, "<CmnSys site=\"" + std::to_string(site) + "\">");
    w.line(2, "<Storage>");
    for (const char* name : STORAGE_ITEMS)
        w.item(3, name, "String", std::to_string(random.next(1000)));
    w.line(2, "</Storage>");
    w.line(1, "</CmnSys>");
}

} // namespace

std::string makeDaemonConfig(std::size_t size) {
    std::string out;
    out.reserve(size + 4096);
    Writer w(out);
    Random random;
    w.line(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    w.line(0, "<!-- Morvane Daskel daemon configuration -->");
    w.line(0, "<DaemonConfig version=\"12\">");
    firstSections(w);
    for (int site = 1; out.size() < size; ++site)
        siteSections(w, random, site);
    w.line(0, "</DaemonConfig>");
    return out;
}

} // namespace hvdlk::bench
