// Points ALSA's default PCM at the file plugin for the life of the object,
// through the build's file-device configuration (alsa_file_device.conf.in)
// and a directory of the object's own: everything played is written to a
// file there named after the opened format
// (out-RATE-CHANNELS-BITS-FORMAT.raw; other-… for the configuration's
// second PCM, zem_other_file), so the test reads back the exact bytes that
// reached the device.
#pragma once

#include "capture_name.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zem_test {

class AlsaFileDevice {
public:
    AlsaFileDevice() {
        char pattern[] = "/tmp/zem-alsa.XXXXXX";
        dir_ = mkdtemp(pattern);
        WriteConfig("missing.conf", "pcm.!default { type hw card 63 }\n");
        setenv("ZEM_ALSA_FILE_DIR", dir_.c_str(), 1);
        UseFile();
    }

    ~AlsaFileDevice() {
        Clear();
        unlink((dir_ + "/missing.conf").c_str());
        rmdir(dir_.c_str());
    }

    AlsaFileDevice(const AlsaFileDevice&) = delete;
    AlsaFileDevice& operator=(const AlsaFileDevice&) = delete;

    // ALSA reloads its configuration when the path changes, and reads the
    // directory at every open.
    void UseFile() { setenv("ALSA_CONFIG_PATH", ZEM_ALSA_FILE_DEVICE_CONF, 1); }
    void UseMissingDevice() { setenv("ALSA_CONFIG_PATH", (dir_ + "/missing.conf").c_str(), 1); }

    // What was played in this format; empty when it was never opened.
    // filePrefix "other" for the second PCM.
    std::string Captured(unsigned rate, unsigned channels, unsigned bits, const char* filePrefix = "out") const {
        std::ifstream in(dir_ + "/" + CaptureName(rate, channels, bits, filePrefix), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> CaptureFiles() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* entry = readdir(d)) {
                const std::string name = entry->d_name;
                if (name.rfind("out-", 0) == 0 || name.rfind("other-", 0) == 0) names.push_back(name);
            }
            closedir(d);
        }
        return names;
    }

    void Clear() {
        for (const std::string& name : CaptureFiles()) unlink((dir_ + "/" + name).c_str());
    }

private:
    void WriteConfig(const char* name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }

    std::string dir_;
};

}  // namespace zem_test
