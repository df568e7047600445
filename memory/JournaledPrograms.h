#pragma once

// The machine's child programs with the recorder service's changes told to the run's journal around them: nssm
// setting a service's start parameters (read first, so that the record holds what they were) and nssm restarting
// it. It lives with nssm's vocabulary, which it recognises the runs by.

#include "common/ChangeJournal.h"
#include "platform/Platform.h"

#include <string>
#include <vector>

namespace hvdlk::memory {

class JournaledPrograms : public ChildPrograms {
public:
    JournaledPrograms(ChildPrograms& machine, ChangeJournal& journal) : machine_(machine), journal_(journal) {}
    ChildResult run(const std::string& program, const std::vector<std::string>& arguments, bool captureOutput) override;

private:
    ChildPrograms& machine_;
    ChangeJournal& journal_;
};

} // namespace hvdlk::memory
