fws_test(PlatformD3D12RootSignatureTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3D12RootSignatureTests.cpp
  DEPS PlatformD3D12
  SANITIZE address)
