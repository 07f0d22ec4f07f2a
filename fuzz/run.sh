#!/usr/bin/env bash
# Builds the reply parser's fuzz target with clang and libFuzzer and runs it.
#
#   fuzz/run.sh [RUNS] [BUILD_DIR]
#
# RUNS (default 200000) inputs of up to 4096 bytes each; the target prints how
# many bytes it fed the parser when it ends. Needs clang and libclang-rt-dev.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-200000}
build=${2:-$here/../build-link/fuzz}

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel 2
mkdir -p "$build/corpus"
cd "$build"
exec ./reply_fuzz -runs="$runs" -max_len=4096 -len_control=0 -dict="$here/reply.dict" -print_final_stats=1 corpus
