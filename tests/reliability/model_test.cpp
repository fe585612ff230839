// Seeded random call sequences through the exported functions, checked
// against the reference model (api_model.h), with get_version called on
// another thread all along.
#include "api_model.h"
#include "fixtures/process_counters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// The same seed replays the same calls, so the seed printed with a failure is enough to run it
// again with the same standard library.
class SeededChoices : public zem_test::Choices {
public:
    explicit SeededChoices(unsigned seed) : rng_(seed) {}
    // Both bounds are inclusive, so n = 3 yields 0, 1 or 2; n must be at least 1, since n - 1
    // would wrap for 0.
    std::size_t Pick(std::size_t n) override { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// Runs get_version on its own thread for as long as it lives.
class VersionReader {
public:
    VersionReader() : expected_(zem_tamrel_get_version()), thread_([this] { Run(); }) {}
    ~VersionReader() {
        // Must come before the join, which would otherwise wait forever on the loop in Run.
        stop_ = true;
        thread_.join();
    }
    int Mismatches() const { return mismatches_; }

private:
    void Run() {
        while (!stop_) {
            // Compares the text with the copy taken at construction, not the pointers.
            if (expected_ != zem_tamrel_get_version()) ++mismatches_;
            std::this_thread::yield();
        }
    }
    const std::string expected_;
    std::atomic<bool> stop_{false};
    std::atomic<int> mismatches_{0};
    // Declared last, so the members Run reads are initialized before the thread starts.
    std::thread thread_;
};

class ModelTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(ModelTest, RandomSequenceMatchesTheModel) {
    const unsigned seed = GetParam();
    ASSERT_EQ(zem_test::LiveNothrowAllocations(), 0u);
    SeededChoices choices(seed);
    zem_test::ApiModel model(choices);
    const int steps = zem_test::CountFromEnv("ZEM_MODEL_STEPS", 300);
    // Destroyed on every way out, so a failed ASSERT below, which returns at once, still stops and
    // joins the thread.
    VersionReader versions;
    for (int i = 0; i < steps; ++i) ASSERT_TRUE(model.Step()) << "seed " << seed << ", " << model.Failure();
    ASSERT_TRUE(model.End()) << "seed " << seed << ", " << model.Failure();
    EXPECT_EQ(versions.Mismatches(), 0);

    const zem_test::Coverage& seen = model.Seen();
    std::printf(
        "seed %u: init started %d, refused %d, ended early %d; plays taken %d, dropped %d; "
        "releases closing %d, leaving the device open %d\n",
        seed, seen.initStarted, seen.initRefused, seen.endedEarly, seen.playsTaken, seen.playsDropped,
        seen.releasesClosing, seen.releasesLeavingOpen);
}

// A positive ZEM_MODEL_SEED, such as 42, runs that seed alone; otherwise eight fixed seeds run.
std::vector<unsigned> Seeds() {
    const int seed = zem_test::CountFromEnv("ZEM_MODEL_SEED", 0);
    if (seed > 0) return {static_cast<unsigned>(seed)};
    return {1, 2, 3, 4, 5, 6, 7, 8};
}

INSTANTIATE_TEST_SUITE_P(Seeds, ModelTest, ::testing::ValuesIn(Seeds()));

}  // namespace
