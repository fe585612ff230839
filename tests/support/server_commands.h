// Shell commands a test asks its sound server through: what one prints, and
// the lines of the listing commands the server wrappers (tests/with_*.sh)
// export, such as ZEM_LIST_PLAYBACK_STREAMS.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zem_test {

// What a shell command prints on its standard output; false when it cannot
// be run.
inline bool ReadCommand(const std::string& command, std::string& out) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return true;
}

// What a shell command prints; empty when it cannot be run.
inline std::string CommandOutput(const std::string& command) {
    std::string out;
    ReadCommand(command, out);
    return out;
}

// Lines a shell command prints; -1 when it cannot be run.
inline int CountLines(const std::string& command) {
    std::string out;
    if (!ReadCommand(command, out)) return -1;
    int lines = 0;
    for (const char c : out) lines += c == '\n';
    return lines;
}

// Playback streams the server lists (a line each); -1 under no wrapper.
inline int PlaybackStreams() {
    const char* list = std::getenv("ZEM_LIST_PLAYBACK_STREAMS");
    return list == nullptr ? -1 : CountLines(list);
}

}  // namespace zem_test
