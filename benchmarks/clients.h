// The clients the real-time rows measure, one table for all of them: the
// library on each output path that applies to the sound server, raw ALSA's
// blocking writes at three buffer sizes, SDL2's queue at two callback
// sizes, PortAudio's blocking writes, and two native prototypes written
// for the comparison (libpulse's pa_stream, PipeWire's pw_stream), each
// pushed from the host's thread. Also the host's schedule every row shares.
#pragma once

#include "bench_support.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem_bench {

constexpr unsigned kRate = 48000;
constexpr unsigned kFrameBytes = 4;  // 16-bit stereo

using Block = std::vector<std::uint8_t>;

// One way to play a stream: opened, given blocks on the host's schedule,
// closed once the last block is due and the device's latency has passed.
class Player {
public:
    virtual ~Player() = default;
    virtual bool Open(unsigned blockFrames) = 0;
    virtual void Push(const Block& block) = 0;
    // What a client that does not write through ALSA saw itself: underruns
    // (the server or its loop found nothing to play) and frames it dropped.
    // -1 for a client the counting shim counts.
    virtual long long OwnUnderruns() const { return -1; }
    virtual long long OwnFramesLost() const { return -1; }
};

// The names of the clients that apply to the sound server of the run
// (ZEM_SOUND_SERVER), in the tables' order. The library is "zem_" and its
// path, the value of ZEM_TAMREL_OUTPUT it runs with: alsa, and the server's
// own path (pulseaudio on PulseAudio, pipewire on PipeWire).
// withPortAudio: PortAudio too (the CPU rows only).
std::vector<std::string> Clients(bool withPortAudio);

// A player by client name; "zem" is the library on the path it chooses
// itself (ZEM_TAMREL_OUTPUT unset). Null for an unknown name.
std::unique_ptr<Player> MakePlayer(const std::string& client);

// The references the goals are ratios to.
constexpr const char* kRawAlsa = "alsa_writei";       // blocking writes, 100 ms buffer
constexpr const char* kSdl = "sdl_queue";             // 1024 samples a callback
constexpr const char* kRawAlsa20 = "alsa_writei_20";  // blocking writes, 20 ms buffer

bool IsLibrary(const std::string& client);

// The leads of the hosts of every real-time row, and of the gaps rows (with
// and without busy loops on the host's core).
constexpr int kLeadsMs[] = {100, 50, 20};
constexpr int kGapLeadsMs[] = {100, 20};

// The raw ALSA client that a host leadMs ahead is held to where a goal
// names raw ALSA at the same lead: the one keeping that much buffer
// (kRawAlsa20 for 20 ms), else the goals' reference (kRawAlsa).
const char* RawAlsaAtLead(int leadMs);

// A host's schedule: blocks of blockMs, each pushed lead before it is due.
struct Schedule {
    int blockMs;
    std::chrono::milliseconds lead;
    double seconds;
    long Blocks() const { return static_cast<long>(seconds * 1000 / blockMs); }
    long Frames() const { return Blocks() * static_cast<long>(kRate) * blockMs / 1000; }
    unsigned BlockFrames() const { return kRate * blockMs / 1000; }
    std::size_t BlockBytes() const { return BlockFrames() * kFrameBytes; }
};

// After the last block is due: what the device still holds has played.
constexpr std::chrono::milliseconds kTail{200};

// Calls push(i) for each block i of the stream, lead before it is due
// (Clock::now() in push is when block i went), then waits until the last one
// has played; returns the shim's counts of when the last block was pushed
// (the player running dry after it is the stream's end).
AlsaCounts PushAtRealTime(const Schedule& schedule, const std::function<void(long index)>& push);

// A stream's losses: by the counting shim for a client that writes through
// ALSA (counted), by the client's own counts otherwise (a native prototype),
// or not counted at all (the library on a path that bypasses ALSA).
struct ClientLoss {
    bool counted = false;
    StreamLoss loss;
};
ClientLoss LossOf(const Player& player, const AlsaCounts& before, const AlsaCounts& atAudioEnd, long long framesPushed);

}  // namespace zem_bench
