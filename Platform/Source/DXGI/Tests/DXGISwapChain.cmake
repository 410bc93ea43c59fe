fws_test(PlatformDXGISwapChainTests LABELS d3d12 DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DXGISwapChainTests.cpp
  DEPS PlatformDXGI PlatformD3D12 PlatformSystem)
