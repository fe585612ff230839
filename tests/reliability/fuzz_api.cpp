// libFuzzer target: the fuzzer's bytes choose the calls of the exported
// functions (the same calls as the model test), on the fake device, and
// every outcome is checked against the reference model.
#include "api_model.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Each choice takes the next bytes of the input; an exhausted input ends
// the sequence.
class ByteChoices : public zem_test::Choices {
public:
    ByteChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Pick(std::size_t n) override {
        std::size_t value = 0;
        for (std::size_t range = 1; range < n && pos_ < size_; range <<= 8) value = value << 8 | data_[pos_++];
        return value % n;
    }
    bool Exhausted() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

constexpr int kMaxSteps = 100;

[[noreturn]] void Report(const zem_test::ApiModel& model) {
    std::fprintf(stderr, "model mismatch at %s\n", model.Failure().c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteChoices choices(data, size);
    zem_test::ApiModel model(choices);
    for (int i = 0; i < kMaxSteps && !choices.Exhausted(); ++i) {
        if (!model.Step()) Report(model);
    }
    if (!model.End()) Report(model);
    return 0;
}
