fws_test(PlatformD3D12GraphicsTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12GraphicsTests.cpp
  DEPS PlatformD3D12 PlatformShaderCompiler)
fws_d3d12_driver_log(PlatformD3D12GraphicsTests)
