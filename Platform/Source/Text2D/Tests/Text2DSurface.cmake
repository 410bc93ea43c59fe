fws_test(PlatformText2DSurfaceTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/Text2DSurfaceTests.cpp
  DEPS PlatformText2D
  SANITIZE address)
