#include "clients.h"

#include "native_clients.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace zem_bench {

namespace {

// Whether a thread of the library's feeder is still alive in this process.
bool FeederRunning() {
    bool running = false;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), name);
            running = running || name.rfind("zem-feeder", 0) == 0;
        }
        closedir(tasks);
    }
    return running;
}

// The library on one output path (ZEM_TAMREL_OUTPUT), or on the one it
// chooses when path is empty. The variable is set before each init, which
// is where the library reads it.
class ZemPlayer : public Player {
public:
    explicit ZemPlayer(std::string path) : path_(std::move(path)) {}
    bool Open(unsigned) override {
        if (path_.empty()) unsetenv("ZEM_TAMREL_OUTPUT");
        else setenv("ZEM_TAMREL_OUTPUT", path_.c_str(), 1);
        return Library().Loaded() && (open_ = Library().init(2, kRate, 16) == 0);
    }
    void Push(const Block& block) override { Library().play(block.data(), block.size()); }
    // A device that still plays refuses to close; release again until it
    // has, so that its feeder does not run on into the next case.
    ~ZemPlayer() override {
        if (!open_) return;
        Library().release();
        for (int retry = 0; retry < 40 && FeederRunning(); ++retry) {
            usleep(50000);
            Library().release();
        }
    }

private:
    static ZemLibrary& Library() {
        static ZemLibrary library(ZEM_TAMREL_LIBRARY);
        return library;
    }
    std::string path_;
    bool open_ = false;
};

class AlsaWriteiPlayer : public Player {
public:
    explicit AlsaWriteiPlayer(unsigned bufferUs) : bufferUs_(bufferUs) {}
    bool Open(unsigned) override { return pcm_.Open(kRate, 0, bufferUs_); }
    void Push(const Block& block) override {
        WriteAll(pcm_.pcm, block.data(), block.size() / kFrameBytes, kFrameBytes);
    }

private:
    unsigned bufferUs_;
    AlsaPcm pcm_;
};

class SdlQueuePlayer : public Player {
public:
    explicit SdlQueuePlayer(Uint16 samples) : samples_(samples) {}
    bool Open(unsigned) override { return sdl_.Open(kRate, samples_); }
    void Push(const Block& block) override {
        SDL_QueueAudio(sdl_.device, block.data(), static_cast<Uint32>(block.size()));
    }
    // SDL writes what it took from the queue before it stops.
    ~SdlQueuePlayer() override {
        const auto start = Clock::now();
        while (sdl_.device && SDL_GetQueuedAudioSize(sdl_.device) > 0 && SecondsSince(start) < 2) usleep(5000);
    }

private:
    Uint16 samples_;
    SdlAudio sdl_;
};

class PortAudioPlayer : public Player {
public:
    bool Open(unsigned blockFrames) override {
        return pa_.OpenBlocking(kRate, blockFrames, 0.1) && Pa_StartStream(pa_.stream) == paNoError;
    }
    void Push(const Block& block) override { Pa_WriteStream(pa_.stream, block.data(), block.size() / kFrameBytes); }
    ~PortAudioPlayer() override {
        if (pa_.stream) Pa_StopStream(pa_.stream);
    }

private:
    PortAudioStream pa_;
};

// The client table: name, whether it applies to the server of the run, and
// how to make it. "zem" (the library's own choice) is made but not listed.
struct Client {
    const char* name;
    const char* server;  // the one server it needs; null: any
    bool portAudio;      // PortAudio, listed only for the CPU rows
    std::function<std::unique_ptr<Player>()> make;
};

const std::vector<Client>& Table() {
    static const std::vector<Client> table = {
        {"zem_alsa", nullptr, false, [] { return std::make_unique<ZemPlayer>("alsa"); }},
        {"zem_pulseaudio", "PulseAudio", false, [] { return std::make_unique<ZemPlayer>("pulseaudio"); }},
        {"zem_pipewire", "PipeWire", false, [] { return std::make_unique<ZemPlayer>("pipewire"); }},
        {kRawAlsa, nullptr, false, [] { return std::make_unique<AlsaWriteiPlayer>(100000); }},
        {"alsa_writei_40", nullptr, false, [] { return std::make_unique<AlsaWriteiPlayer>(40000); }},
        {kRawAlsa20, nullptr, false, [] { return std::make_unique<AlsaWriteiPlayer>(20000); }},
        {kSdl, nullptr, false, [] { return std::make_unique<SdlQueuePlayer>(1024); }},
        {"sdl_queue_512", nullptr, false, [] { return std::make_unique<SdlQueuePlayer>(512); }},
        {"portaudio_write", nullptr, true, [] { return std::make_unique<PortAudioPlayer>(); }},
        {"pulse_stream", "PulseAudio", false, MakePulseStreamPlayer},
        {"pipewire_stream", "PipeWire", false, MakePipeWireStreamPlayer},
    };
    return table;
}

}  // namespace

std::vector<std::string> Clients(bool withPortAudio) {
    const char* server = std::getenv("ZEM_SOUND_SERVER");
    std::vector<std::string> names;
    for (const Client& client : Table()) {
        if (client.server && (server == nullptr || std::strcmp(server, client.server) != 0)) continue;
        if (client.portAudio && !withPortAudio) continue;
        names.push_back(client.name);
    }
    return names;
}

std::unique_ptr<Player> MakePlayer(const std::string& client) {
    if (client == "zem") return std::make_unique<ZemPlayer>("");
    for (const Client& entry : Table())
        if (client == entry.name) return entry.make();
    return nullptr;
}

bool IsLibrary(const std::string& client) { return client.rfind("zem", 0) == 0; }

const char* RawAlsaAtLead(int leadMs) { return leadMs == 20 ? kRawAlsa20 : kRawAlsa; }

AlsaCounts PushAtRealTime(const Schedule& schedule, const std::function<void(long index)>& push) {
    const auto blockTime = std::chrono::milliseconds(schedule.blockMs);
    const auto start = Clock::now();
    for (long i = 0; i < schedule.Blocks(); ++i) {
        std::this_thread::sleep_until(start + blockTime * i - schedule.lead);
        push(i);
    }
    AlsaCounts atAudioEnd;
    ReadAlsaCounts(&atAudioEnd);
    std::this_thread::sleep_until(start + blockTime * schedule.Blocks() + kTail);
    return atAudioEnd;
}

ClientLoss LossOf(const Player& player, const AlsaCounts& before, const AlsaCounts& atAudioEnd,
                  long long framesPushed) {
    ClientLoss result;
    if (player.OwnUnderruns() >= 0) {
        result.counted = true;
        result.loss.underruns = player.OwnUnderruns();
        result.loss.framesLost = player.OwnFramesLost();
        return result;
    }
    AlsaCounts now;
    // Nothing of the stream went through snd_pcm_writei: a path the shim
    // does not see.
    if (!ReadAlsaCounts(&now) || now.soundAccepted == before.soundAccepted) return result;
    result.counted = true;
    result.loss = SettledLossSince(before, atAudioEnd, framesPushed);
    return result;
}

}  // namespace zem_bench
