fws_test(ShaderContainerTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShaderContainerTests.cpp
  DEPS PlatformShaderCompiler
  SANITIZE address)
