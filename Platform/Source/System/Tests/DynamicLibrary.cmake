fws_test(DynamicLibraryTests LABELS raytracing
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DynamicLibraryTests.cpp
  DEPS PlatformSystem PlatformShaderCompiler)
