// The library's four functions, looked up at run time by their decorated
// names the way any host finds them.
#pragma once

#include <cstdint>
#include <string>

struct LibraryFunctions {
    std::int32_t (*init)(std::uint32_t channels, std::uint32_t samplesPerSec, std::uint32_t bitsPerSample) = nullptr;
    void (*play)(const std::uint8_t* data, std::uint64_t length) = nullptr;
    void (*release)() = nullptr;
    const char* (*getVersion)() = nullptr;
    std::string file;  // the library file the system loaded
};

// The library file beside this program's executable; on Linux, when there
// is none, the installed library's SONAME for the loader to search.
std::string DefaultLibraryPath();

// Loads the library for good (it is never unloaded) and finds all four
// functions; on failure error names what is missing.
bool LoadLibraryFunctions(const std::string& path, LibraryFunctions& functions, std::string& error);
