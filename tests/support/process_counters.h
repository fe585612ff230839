// What a long-running host sees of the library's footprint: its open file
// descriptors, its threads and its resident memory.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace zem_test {

inline int CountEntries(const char* dir) {
    int count = 0;
    if (DIR* d = opendir(dir)) {
        while (dirent* entry = readdir(d)) count += entry->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

// Includes the descriptor of the directory being read, the same every time.
inline int OpenFds() { return CountEntries("/proc/self/fd"); }
inline int Threads() { return CountEntries("/proc/self/task"); }

// The name of each of the process's threads, as ps and top show them.
inline std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(d)) {
            if (entry->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
            names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

inline std::size_t ResidentBytes() {
    unsigned long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A count from the environment, for runs longer or shorter than the default.
inline int CountFromEnv(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

}  // namespace zem_test
