fws_bench(d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12Bench.cpp ${CMAKE_CURRENT_LIST_DIR}/D3D12GraphicsBench.cpp
  DEPS PlatformD3D12 PlatformShaderCompiler)
if(TARGET d3d12_bench)
  target_compile_options(d3d12_bench PRIVATE -Wno-missing-field-initializers)
endif()
