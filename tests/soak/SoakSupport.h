// Helpers of the soak tests: how many threads the process runs, and the cycle count, which a
// sanitizer build may lower through VEL_SOAK_CYCLES (its default is the full run).
#pragma once

#include <cstdlib>
#include <dirent.h>

namespace soak {

inline int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

inline int Cycles(int full)
{
    const char* text = std::getenv("VEL_SOAK_CYCLES");
    const int asked = text ? std::atoi(text) : 0;
    return asked > 0 ? asked : full;
}

} // namespace soak
