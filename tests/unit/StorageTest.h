#pragma once

// What the storage command tests share (storage_test.cpp and its Linux-only part in posix/): fsutil.exe as the
// machine's answering program, and the fixtures of the volume files, the target size task and the two commands.

#include "storage/StorageCommands.h"
#include "storage/adjustStorageTargetSize.h"

#include "tests/support/Failure.h"
#include "tests/support/ScriptedFeedback.h"
#include "tests/support/StandinFixture.h"
#include "tests/unit/SimulatedMachine.h"

#include <gtest/gtest.h>

#include <istream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hvdlk::storage {

using test::failureOf;
using test::ScriptedFeedback;
using test::Shown;
using test::SimulatedMachine;
using Kind = Shown::Kind;

// What "fsutil volume diskfree" prints on an English system, with the given total.
inline std::string fsutilOutput(const std::string& total) {
    return "Total free bytes                :  95,041,576,960 ( 88.5 GB)\r\n"
           "Total bytes                     : " +
           total +
           " (237.8 GB)\r\n"
           "Total quota free bytes          :  95,041,576,960 ( 88.5 GB)\r\n";
}

// An fsutil.exe that answers "volume diskfree {drive}" for the drives given and fails like the real one for
// any other; each call is logged as a line of its arguments.
inline void installFsutil(SimulatedMachine& machine, const std::vector<std::pair<std::string, std::string>>& answers) {
    std::vector<std::pair<std::string, test::ProgramAnswer>> table;
    for (const auto& [drive, output] : answers)
        table.push_back({"volume diskfree " + drive, {output, 0}});
    machine.installAnsweringProgram(FSUTIL_PATH, table, {"Error:  The system cannot find the path specified.\n", 1});
}

inline std::vector<std::string> fsutilCalls(const SimulatedMachine& machine) {
    std::vector<std::string> calls;
    const std::string log = std::string(FSUTIL_PATH) + ".log";
    if (!machine.files.exists(log))
        return calls;
    std::istringstream lines(machine.root.readFile(log));
    for (std::string line; std::getline(lines, line);)
        calls.push_back(line);
    return calls;
}

// The volume file E:\Video\Store\volume.mvconfig, which each test writes, with fsutil.exe answering for E: to H:.
class VolumeFiles : public ::testing::Test {
protected:
    SimulatedMachine machine;
    const std::string file = "E:\\Video\\Store\\volume.mvconfig";

    void SetUp() override {
        installFsutil(machine, {{"E:", fsutilOutput("1,000,204,881,920")},
                                {"F:", fsutilOutput("99,999,999,999,999,999,999")},
                                {"G:", fsutilOutput("a lot")},
                                {"H:", fsutilOutput("1 000 204 881 920")}});
    }
};

// The task over the locator of C:\MorvaneConfig, with fsutil.exe answering for E: and F:.
class TargetSizeTask : public ::testing::Test {
protected:
    SimulatedMachine machine;
    const std::string locator = "C:\\MorvaneConfig\\DataStore.mvlocate";
    const std::string volume = "<Path>E:\\Video</Path>\n<TargetSize>7</TargetSize>\n";

    void SetUp() override { installFsutil(machine, {{"E:", fsutilOutput("500")}, {"F:", fsutilOutput("600")}}); }
    std::string run() {
        return failureOf([&] { storage::adjustStorageTargetSizeTask(machine.platform, "C:\\MorvaneConfig"); });
    }
};

// A server command's test: the stand-in, the machine, the technician's answers and the site as typed.
class AgainstStandin : public ::testing::Test {
public:
    test::StandinFixture fixture;
    test::Standin* server = fixture.server.get();
    SimulatedMachine machine;
    ScriptedFeedback feedback;
    SiteInfo site{"127.0.0.1", std::to_string(server->port()), test::STANDIN_ADMIN, test::STANDIN_ADMIN_PASSWORD};

    // The recorder holds the requests to path; once it holds one, the user stops waiting for it.
    void stopWaitingOnceHeld(const std::string& path) {
        server->holdRequests(path);
        feedback.whileWaiting = [this] { held_ = server->waitUntilHeld(); };
        feedback.stopWaiting = true;
    }
    // Lets the held requests go; true when one was held while the user waited.
    bool releaseHeld() {
        server->releaseHeld();
        return held_;
    }

private:
    bool held_ = false;
};

// The Storage Target Size command against a stand-in, on a Storage edition whose one data folder is E:\Video.
class StorageTargetSizeCommand : public AgainstStandin {
protected:
    const std::string removal = "DELETE /system/5.11/gc/remove_rule_recordings";
    const std::string volumeFile = "E:\\Video\\v.mvconfig";
    const std::string volume = "<Path>E:\\Video</Path>\n<TargetSize>7</TargetSize>\n";
    const std::string updated = "<Path>E:\\Video</Path>\r\n<TargetSize>500</TargetSize>\r\n";

    void SetUp() override {
        machine.root.makeFolder("C:\\Program Files\\Kelvra\\Storage");
        machine.root.writeFile("C:\\MorvaneConfig\\DataStore.mvlocate", "<Path>E:\\Video</Path>\r\n");
        machine.root.writeFile(volumeFile, volume);
        installFsutil(machine, {{"E:", fsutilOutput("500")}});
    }

    void run() {
        CommandContext ctx{feedback, machine.platform, site};
        storage::updateStorageSpaceAndStorageTargetSize(ctx);
    }
    static Shown confirmation() {
        return {Kind::Confirmation, "Confirm Operation",
                "This will update the Daskel volume target size. It will also remove recording based rule responses "
                "from all rules in Halvorn. Do you want to proceed?"};
    }
    static Shown snackbar(const std::string& text) { return {Kind::Snackbar, "", text}; }
    static Shown error(const std::string& text) { return {Kind::Error, "Error", text}; }
};

// The Remove Assigned Devices command against a stand-in, on a machine with no edition installed yet.
class RemoveAssignedDevices : public AgainstStandin {
public:
    void run() {
        CommandContext ctx{feedback, machine.platform, site};
        storage::removeRecorderAssignments(ctx);
    }
    static Shown confirmation() {
        return {Kind::Confirmation, "Confirm Operation",
                "This will remove all assigned devices from the local recorder. Do you want to proceed?"};
    }
};

} // namespace hvdlk::storage
