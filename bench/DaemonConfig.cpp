/*
 * Builds an XML daemon configuration of a requested size in memory. makeDaemonConfig writes a
 * fixed head, appends numbered site sections until the text is long enough, and closes the root
 * element. All parts append through one Writer to the same string. The site sections draw their
 * varying values from one Random, whose state advances with each draw, so adding or removing a
 * draw changes the values after it.
 */
#include "bench/DaemonConfig.h"

#include <cstdint>
#include <cstdio>

namespace hvdlk::bench {

namespace {

// A small fixed-seed generator, so that every run writes the same document.
class Random {
public:
    // Advances the state modulo 2^64 and uses its top 31 bits, so the result lies in 0 to bound -
    // 1 and stays below 2^31 even for a larger bound. The bound is a divisor and must not be zero.
    std::uint32_t next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    std::uint64_t state_ = 0x2545F4914F6CDD1Dull;
};

// siteSections picks from these four tables with the literal bounds 8, 4, 4 and 3, which must
// change along with the number of entries.
const char* const SITE_NAMES[] = {"Main entrance",     "Loading dock",    "Parking level 2", "Zürich Süd",
                                  "Lobby & reception", "Warehouse \"B\"", "Perimeter north", "Kraków office"};

const char* const TIME_ZONES[] = {"W. Europe Standard Time", "GMT Standard Time", "Central European Standard Time",
                                  "Eastern Standard Time"};
const char* const RESOLUTIONS[] = {"1920x1080", "2560x1440", "3840x2160", "1280x720"};
const char* const CODECS[] = {"H.264", "H.265", "MJPEG"};

// Keeps a reference to the caller's string, which must outlive it.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void line(int depth, const std::string& text) {
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
        out_ += text;
        out_ += "\r\n";
    }

    // The value goes between the quotes as it is, so the caller must escape it first.
    void item(int depth, const char* name, const char* type, const std::string& value) {
        line(depth, std::string("<ConfigItem name=\"") + name + "\" type=\"" + type + "\" value=\"" + value + "\"/>");
    }

private:
    std::string& out_;
};

// Serves attribute values and element text alike: Warehouse "B" becomes Warehouse &quot;B&quot;.
// The bytes of non-ASCII letters pass through unchanged.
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

// The text takes 36 characters and a terminating zero, which fits the buffer of 40.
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
    // The name goes in unescaped: in an XML comment "&" and quotes are plain characters, and "--",
    // which is forbidden there, occurs in none of the names.
    w.line(1, "<!-- Recording site " + std::to_string(site) + ": " + std::string(siteName) + " -->");
    w.line(1, "<CmnServ site=\"" + std::to_string(site) + "\">");
    w.line(2, "<Recorder id=\"" + std::to_string(site) + "\">");
    w.line(3, "<Description>Recorder for " + escaped(siteName) + "</Description>");
    const std::string archive = "D:\\Archive\\Site" + std::to_string(site) + "\\" + escaped(siteName);
    w.item(3, "RecorderName", "String", "REC-" + std::to_string(site));
    w.item(3, "Address", "String",
           "10." + std::to_string(random.next(256)) + "." + std::to_string(random.next(256)) + "." +
               std::to_string(1 + random.next(254)));
    w.item(3, "Port", "Int", std::to_string(7000 + random.next(2000)));
    w.item(3, "UseTls", "Boolean", random.next(2) ? "1" : "0");
    w.item(3, "ReconnectDelaySec", "Int", std::to_string(5 + random.next(60)));
    // next(100) gives 0 to 99, so the values run from 1000 to 100000 in steps of 1000.
    w.item(3, "MaxBandwidthKbps", "Int", std::to_string(1000 * (1 + random.next(100))));
    w.item(3, "TimeZone", "String", TIME_ZONES[random.next(4)]);
    w.item(3, "StreamProfile", "String", random.next(2) ? "Primary" : "Secondary");
    w.item(3, "ArchivePath", "String", archive);
    // next(3) gives 0 to 2, so a site has 2 to 4 cameras.
    const int cameras = 2 + static_cast<int>(random.next(3));
    for (int c = 0; c < cameras; ++c) {
        w.line(3, "<Camera id=\"" + guid(random) + "\">");
        w.item(4, "DeviceId", "String", guid(random));
        w.item(4, "DisplayName", "String", "Camera " + std::to_string(site) + "." + std::to_string(c));
        // Only a draw of 0 among 0 to 7 disables a camera, about one in eight.
        w.item(4, "Enabled", "Boolean", random.next(8) ? "1" : "0");
        w.item(4, "FrameRate", "Int", std::to_string(5 * (1 + random.next(6))));
        w.item(4, "Resolution", "String", RESOLUTIONS[random.next(4)]);
        w.item(4, "Codec", "String", CODECS[random.next(3)]);
        w.line(3, "</Camera>");
    }
    w.line(2, "</Recorder>");
    w.line(1, "</CmnServ>");
    w.line(1, "<CmnSys site=\"" + std::to_string(site) + "\">");
    w.line(2, "<Storage>");
    w.item(3, "PrimaryDataVolume", "String", "E:\\MorvaneData\\Site" + std::to_string(site));
    w.item(3, "SecondaryDataVolume", "String", "F:\\MorvaneData\\Site" + std::to_string(site));
    w.item(3, "RetentionDays", "Int", std::to_string(7 + random.next(90)));
    w.item(3, "FilepoolPreallocationOff", "Boolean", "0");
    w.item(3, "MaxVolumeUsagePercent", "Int", std::to_string(80 + random.next(16)));
    w.line(2, "</Storage>");
    w.line(1, "</CmnSys>");
}

} // namespace

std::string makeDaemonConfig(std::size_t size) {
    std::string out;
    // The extra room is for the last section running past size; the string still grows by itself
    // if that is not enough.
    out.reserve(size + 4096);
    Writer w(out);
    Random random;
    w.line(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    w.line(0, "<!-- Morvane Daskel daemon configuration -->");
    w.line(0, "<DaemonConfig version=\"12\">");
    firstSections(w);
    // The size is tested only between sections, so each site is written whole and the text may run
    // past the request. A size the head already reaches gives no site at all.
    for (int site = 1; out.size() < size; ++site)
        siteSections(w, random, site);
    w.line(0, "</DaemonConfig>");
    return out;
}

} // namespace hvdlk::bench
