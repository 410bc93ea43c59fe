fws_test(RendererTests LABELS app
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/RendererTests.cpp
  DEPS EngineRenderer)
