fws_bench(files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FilesBenchmark.cpp
  DEPS EngineFilesystem ToolZipWriter GTest::gtest)
