# Decode speed of the CRN decoder on writer-made textures: build/bin/crn_bench.
file(GLOB FWS_CRN_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CRN*.cpp)
fws_bench(crn
  SOURCES
    ${FWS_CRN_BENCH_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/CRNTestWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CRNBenchmark.cpp)
