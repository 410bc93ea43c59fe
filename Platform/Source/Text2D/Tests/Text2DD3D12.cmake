# 2D drawing onto textures of the Direct3D 12 layer (lavapipe: no GPU needed).
if(TARGET PlatformD3D12)
  fws_test(PlatformText2DD3D12Tests LABELS d3d12
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/Text2DD3D12Tests.cpp
    DEPS PlatformText2D PlatformD3D12)
endif()
