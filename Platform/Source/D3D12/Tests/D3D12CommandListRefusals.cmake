fws_test(PlatformD3D12CommandListRefusalTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12CommandListRefusalTests.cpp
  DEPS PlatformD3D12 PlatformShaderCompiler)
