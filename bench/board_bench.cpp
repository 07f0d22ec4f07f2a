// A poll's round trip through the real firmware on the emulated chip
// (tanksim-avr): the program's bytes out, the firmware's reading back.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "tests/link/board_process.h"

namespace {

void Board_poll_round_trip(benchmark::State& state) {
    tsim::test::BoardProcess board(TANKSIM_AVR, {"--firmware", TANKSIM_FIRMWARE_ELF});
    tsim::test::HostLine line(board.device);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        line.write("AD1");
        const std::string got = line.readReplies(1);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (got != "512\r") {
            state.SkipWithError(("unexpected reply: " + got).c_str());
            break;
        }
    }
}
// Real time: the emulator keeps the chip to the wall clock, and the wire at
// 9600 baud takes 8 ms for the poll and its answer.
BENCHMARK(Board_poll_round_trip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
