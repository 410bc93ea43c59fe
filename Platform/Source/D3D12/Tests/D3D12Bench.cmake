fws_bench(d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12Bench.cpp ${CMAKE_CURRENT_LIST_DIR}/D3D12GraphicsBench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/D3D12PassBench.cpp
  DEPS PlatformD3D12 PlatformShaderCompiler
  EXIT_ARGS --benchmark_repetitions=3)
if(TARGET d3d12_bench)
  target_compile_options(d3d12_bench PRIVATE -Wno-missing-field-initializers)
endif()
