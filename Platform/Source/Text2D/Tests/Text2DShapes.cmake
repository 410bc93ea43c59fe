fws_test(PlatformText2DShapesTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/Text2DShapesTests.cpp
  DEPS PlatformText2D
  SANITIZE address)
