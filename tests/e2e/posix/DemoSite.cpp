// The end-to-end scenarios' machine on the Linux stand-in: the demo machine (tools/demo-site) laid out in a
// temporary system root, and the recording server's stand-in in this process.

#include "tests/e2e/EndToEnd.h"
#include "tests/support/FakeProcesses.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TempSystemRoot.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace hvdlk::test {
namespace {

const std::string NSSM_STATE = "C:\\ProgramData\\Kelvra\\ProServer\\bin\\nssm-state\\" + RECORDER_SERVICE;

class DemoSite : public Site {
public:
    DemoSite() {
        const std::string layOut = std::string(HVDLK_DEMO_SITE) + "/lay-out '" + root_.root() + "'";
        if (std::system(layOut.c_str()) != 0)
            throw std::runtime_error("could not lay out the demo machine: " + layOut);
    }

    Platform& platform() override { return platform_; }
    Standin& server() override { return *server_.server; }
    std::string adminName() const override { return STANDIN_ADMIN; }
    std::string adminPassword() const override { return STANDIN_ADMIN_PASSWORD; }

    std::string readFile(const std::string& windowsPath) const override { return root_.readFile(windowsPath); }
    std::filesystem::file_time_type modified(const std::string& windowsPath) const override {
        return std::filesystem::last_write_time(root_.host(windowsPath));
    }
    std::string laidOut(const std::string& name) const override {
        return root_.readFile(std::string(HVDLK_DEMO_SITE) + "/files/" + name);
    }
    // What the demo machine's volume tool reports (its fsutil-volumes).
    std::uint64_t driveSize(char drive) const override {
        return drive == 'E' ? 4000787030016ull : drive == 'F' ? 8001563222016ull : 0;
    }
    std::string appParameters() const override {
        return root_.readFile("C:\\Windows\\services\\" + RECORDER_SERVICE + ".parameters");
    }
    void setParametersWithoutRestart(const std::string& parameters) override {
        const std::string service = "C:\\Windows\\services\\" + RECORDER_SERVICE;
        root_.writeFile(service + ".parameters", parameters);
        // The service's start, by the stand-in's rule the time its state was written, an hour before.
        const auto written = std::filesystem::last_write_time(root_.host(service + ".parameters"));
        std::filesystem::last_write_time(root_.host(service), written - std::chrono::hours(1));
    }
    void writeFile(const std::string& windowsPath, const std::string& bytes) override {
        root_.writeFile(windowsPath, bytes);
    }
    void removeFile(const std::string& windowsPath) override { std::filesystem::remove_all(root_.host(windowsPath)); }
    // The demo nssm notes a line for each restart.
    int serviceStarts() const override {
        if (!std::filesystem::exists(root_.host(NSSM_STATE + ".starts")))
            return 0;
        const std::string log = root_.readFile(NSSM_STATE + ".starts");
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    }

private:
    TempSystemRoot root_;
    StandinFixture server_;
    NativePlatform native_;
    // The machine's own facilities, but running programs of the test's: an admin panel open on the host
    // must not change what these runs show.
    FakeProcesses processes_;
    Platform& machine_ = native_.platform();
    Platform platform_{machine_.files,      processes_,    machine_.services, machine_.programs, machine_.system,
                       machine_.executable, machine_.text, machine_.records,  machine_.events};
};

} // namespace

std::unique_ptr<Site> openSite() {
    return std::make_unique<DemoSite>();
}

} // namespace hvdlk::test
