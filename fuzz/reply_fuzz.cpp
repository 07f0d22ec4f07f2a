// libFuzzer target for the board's reply parser: arbitrary bytes, split into
// deliveries at arbitrary points, checked after every delivery against the
// plain model of how replies drive the left jet.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/reply.h"
#include "reply_model.h"

namespace {

unsigned long long bytesFed = 0;
unsigned long long deliveries = 0;

void summary() {
    std::fprintf(stderr, "reply_fuzz: %llu bytes in %llu deliveries\n", bytesFed, deliveries);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(summary);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const double start = in.ConsumeIntegralInRange<int>(-1000, 1000) / 8.0;
    std::string readnum;
    double vel1 = start;
    int applied = 0;
    tsim::test::ReplyModel model;
    while (in.remaining_bytes() > 0) {
        const std::size_t len = in.ConsumeIntegralInRange<std::size_t>(0, 300);
        const std::string bytes = in.ConsumeBytesAsString(len);
        applied += tsim::parseReply(readnum, vel1, bytes);
        model.feed(bytes);
        bytesFed += bytes.size();
        ++deliveries;
        const std::string diff = tsim::test::mismatch(model, readnum, vel1, start, applied);
        if (!diff.empty()) {
            std::fprintf(stderr, "reply_fuzz: %s\n", diff.c_str());
            std::abort();
        }
    }
    return 0;
}
