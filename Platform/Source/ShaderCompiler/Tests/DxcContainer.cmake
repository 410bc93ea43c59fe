fws_test(DxcContainerTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DxcContainerTests.cpp
  DEPS PlatformShaderCompiler
  SANITIZE address)
