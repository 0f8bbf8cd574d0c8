// Helpers of the soak tests: how many threads the process runs, and the cycle count, which a
// sanitizer build may lower through VEL_SOAK_CYCLES (its default is the full run).
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <time.h>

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

// The thread count once threads that have finished their work are gone: a thread's handle is
// signalled when its function returns, a moment before the system takes the thread away.
inline int SettledThreadCount(int expected)
{
    int count = ThreadCount();
    for (int i = 0; i < 200 && count > expected; ++i) {
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        count = ThreadCount();
    }
    return count;
}

// The names of the process's threads, for a failure message.
inline std::string ThreadNames()
{
    std::string names;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names += name + " ";
        }
        closedir(tasks);
    }
    return names;
}

inline int Cycles(int full)
{
    const char* text = std::getenv("VEL_SOAK_CYCLES");
    const int asked = text ? std::atoi(text) : 0;
    return asked > 0 ? asked : full;
}

} // namespace soak
