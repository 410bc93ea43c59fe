fws_test(PlatformDXGIWindowSurfaceTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DXGIWindowSurfaceTests.cpp
  DEPS PlatformDXGI PlatformD3D12 PlatformSystem)
