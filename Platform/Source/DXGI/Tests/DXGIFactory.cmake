fws_test(PlatformDXGIFactoryTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DXGIFactoryTests.cpp
  DEPS PlatformDXGI PlatformD3D12)
