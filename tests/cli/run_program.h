#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelm::test {

// What a finished program left behind.
struct ProgramRun {
    int exitStatus = -1;  // -1 when it did not end by itself within the time limit
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` in `directory`, with `environment` added to this process's
// environment (an entry "NAME" without "=" removes NAME), and collects stdout and stderr. A
// program that has not ended after 60 seconds is killed.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& directory,
                      const std::vector<std::string>& environment = {});

}  // namespace kelm::test
