#pragma once

#include <string>
#include <vector>

namespace tarnwick::snmp::test {

struct ProgramOutput {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with an argument vector and the given environment, and waits
// for it, collecting its standard output and standard error.
ProgramOutput runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// Every line of text (split at '\n', without the last empty piece).
std::vector<std::string> splitLines(const std::string& text);

// Writes an executable /bin/sh script.
void writeScript(const std::string& path, const std::string& body);

// Child processes of this process that have ended but were not reaped.
int zombieChildren();
// This process's children, running or not yet reaped.
int children();

}  // namespace tarnwick::snmp::test
