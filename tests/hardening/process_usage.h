// What the fault and replay suites add to the program fixture
// (tests/support/program.h): what the process holds (threads, descriptors,
// resident memory) for the growth checks.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace tw::test {

/// Entries of a /proc/self directory (threads in task/, descriptors in fd/).
inline int procEntries(const char* dir) {
    int n = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}
inline int threadCount() { return procEntries("/proc/self/task"); }
inline int descriptorCount() { return procEntries("/proc/self/fd") - 1; }  // minus the one reading it
/// Resident set in KiB (VmRSS of /proc/self/status).
inline long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace tw::test
