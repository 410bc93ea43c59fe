fws_test(RHIShadersLibraryTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIShadersLibraryTests.cpp
  DEPS EngineRHI EngineApplication PlatformShaderCompiler
  SANITIZE address)
