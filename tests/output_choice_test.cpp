// Which output path an open takes: ZEM_TAMREL_OUTPUT forces one; unset (or
// unknown), the type of the library's ALSA PCM in ALSA's configuration
// says, so the configuration still decides where the sound goes.
#include "wave/core/output_choice.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

using zem_platform::OutputKind;

namespace {

// Each table row gets its own throwaway ALSA configuration file, and PreferredOutput is then asked
// for the path and for whether it was forced. The inputs live in the process environment, so SetUp
// and TearDown both clear them, and a row must set its configuration and both variables before the
// call. A separate test checks the names of the paths.
class OutputChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zem-choice.XXXXXX";
        // mkdtemp writes the directory's final name over the X's, so the pattern has to be a
        // writable array.
        dir_ = mkdtemp(pattern);
        // One configuration, the file's name changed for every case, so
        // that ALSA reads it again.
        unsetenv("ZEM_TAMREL_OUTPUT");
        unsetenv("ZEM_TAMREL_ALSA_DEVICE");
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the files go first.
        for (const std::string& file : written_) unlink(file.c_str());
        rmdir(dir_.c_str());
        unsetenv("ZEM_TAMREL_OUTPUT");
        unsetenv("ZEM_TAMREL_ALSA_DEVICE");
        unsetenv("ALSA_CONFIG_PATH");
    }
    void UseConfiguration(const std::string& text) {
        // The number is the count of files written so far: asound-0.conf, then asound-1.conf. The
        // push_back below is what makes the next name differ.
        const std::string path = dir_ + "/asound-" + std::to_string(written_.size()) + ".conf";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // ALSA is pointed to it.
        std::ofstream(path) << text;
        written_.push_back(path);
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }

    std::string dir_;
    std::vector<std::string> written_;
};

TEST_F(OutputChoiceTest, TheVariableForcesAPathElseALSAsConfigurationChooses) {
    // Added to every configuration, so that a row can name a device whose type differs from the
    // default's: with default pipewire and device to_file, Alsa is expected.
    const char* kPcms =
        "pcm.to_pulse { type pulse }\n"
        "pcm.to_pipewire { type pipewire }\n"
        "pcm.to_file { type file slave.pcm { type null } file \"/dev/null\" }\n";
    const struct Case {
        const char* defaultType;  // the type of pcm.!default
        const char* forced;       // ZEM_TAMREL_OUTPUT, or null
        const char* device;       // ZEM_TAMREL_ALSA_DEVICE, or null
        OutputKind expected;
        bool expectForced;
    } cases[] = {
        {"pulse", nullptr, nullptr, OutputKind::PulseAudio, false},
        {"pipewire", nullptr, nullptr, OutputKind::PipeWire, false},
        {"null", nullptr, nullptr, OutputKind::Alsa, false},
        {"hw card 63", nullptr, nullptr, OutputKind::Alsa, false},
        {"pulse", "alsa", nullptr, OutputKind::Alsa, true},
        {"null", "pipewire", nullptr, OutputKind::PipeWire, true},
        {"null", "pulseaudio", nullptr, OutputKind::PulseAudio, true},
        {"pulse", "no such path", nullptr, OutputKind::PulseAudio, false},
        {"pulse", "", nullptr, OutputKind::PulseAudio, false},
        {"null", nullptr, "to_pipewire", OutputKind::PipeWire, false},
        {"pipewire", nullptr, "to_file", OutputKind::Alsa, false},
        {"pipewire", nullptr, "hw:63,0", OutputKind::Alsa, false},
        {"pipewire", nullptr, "no_such_pcm", OutputKind::Alsa, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "default " << c.defaultType << ", ZEM_TAMREL_OUTPUT "
                                        << (c.forced ? c.forced : "unset") << ", device "
                                        << (c.device ? c.device : "unset"));
        // The type string may carry parameters: "hw card 63" gives "pcm.!default { type hw card 63
        // }".
        UseConfiguration(std::string("pcm.!default { type ") + c.defaultType + " }\n" + kPcms);
        if (c.forced != nullptr) {
            setenv("ZEM_TAMREL_OUTPUT", c.forced, 1);
        } else {
            // The environment outlasts an iteration, so a null has to clear what an earlier row
            // set.
            unsetenv("ZEM_TAMREL_OUTPUT");
        }
        if (c.device != nullptr) {
            setenv("ZEM_TAMREL_ALSA_DEVICE", c.device, 1);
        } else {
            unsetenv("ZEM_TAMREL_ALSA_DEVICE");
        }
        // Starts as the opposite of the expected value, so a call that leaves the flag untouched
        // fails.
        bool forced = !c.expectForced;
        EXPECT_EQ(zem_platform::PreferredOutput(forced), c.expected);
        EXPECT_EQ(forced, c.expectForced);
    }
}

TEST_F(OutputChoiceTest, EachPathHasTheNameTheVariableGivesIt) {
    // Compares characters, not pointers. These are the spellings that force a path in the table
    // above.
    EXPECT_STREQ(zem_platform::OutputName(OutputKind::Alsa), "alsa");
    EXPECT_STREQ(zem_platform::OutputName(OutputKind::PulseAudio), "pulseaudio");
    EXPECT_STREQ(zem_platform::OutputName(OutputKind::PipeWire), "pipewire");
}

}  // namespace
