fws_test(PlatformD3D12SamplerImagePairsTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12SamplerImagePairsTests.cpp
  DEPS PlatformD3D12 PlatformShaderCompiler
  SANITIZE address)
