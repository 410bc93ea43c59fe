fws_test(PlatformD3D12CopyTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12CopyTests.cpp
  DEPS PlatformD3D12 PlatformShaderCompiler)
