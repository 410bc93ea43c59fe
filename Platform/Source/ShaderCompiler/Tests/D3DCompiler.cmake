fws_test(D3DCompilerTests LABELS d3d12
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/D3DCompilerTests.cpp ${CMAKE_CURRENT_LIST_DIR}/D3DCompileErrorsTests.cpp
  DEPS PlatformShaderCompiler
  SANITIZE address)
