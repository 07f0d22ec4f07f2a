# Fails when a WebAssembly module holds an instruction whose result may differ
# between machines (the relaxed SIMD ones: fused multiply-adds, lane selects,
# relaxed conversions and minima), or does not hold the vector lanes the build
# asked for: with SIMD, lanes of doubles at work; without it, no vector at all.
#   cmake -D MODULE=core.wasm -D SIMD=ON -P check_wasm_lanes.cmake
cmake_policy(SET CMP0057 NEW)
find_program(WASM_DIS wasm-dis REQUIRED)
execute_process(COMMAND ${WASM_DIS} ${MODULE} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT code MATCHES "\\(func ")
  message(FATAL_ERROR "cannot read the code of ${MODULE}")
endif()
string(REGEX MATCHALL "[a-z0-9]+x[0-9]+\\.(relaxed[a-z0-9_]*|q?fm[as]|laneselect)" relaxed "${code}")
if(relaxed)
  list(REMOVE_DUPLICATES relaxed)
  message(FATAL_ERROR "${MODULE} holds relaxed SIMD instructions: ${relaxed}")
endif()
string(REGEX MATCHALL "f64x2\\.(add|sub|mul|div)" lanes "${code}")
string(REGEX MATCHALL "v128\\.|[fi](8x16|16x8|32x4|64x2)\\." vectors "${code}")
if(SIMD)
  foreach(operation add sub mul div)
    if(NOT "f64x2.${operation}" IN_LIST lanes)
      message(FATAL_ERROR "${MODULE} has no f64x2.${operation}: the core runs without lanes of doubles")
    endif()
  endforeach()
elseif(vectors)
  list(REMOVE_DUPLICATES vectors)
  message(FATAL_ERROR "${MODULE} is built without SIMD but holds ${vectors}")
endif()
