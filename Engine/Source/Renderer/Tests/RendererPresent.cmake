fws_test(RendererPresentTests LABELS renderer DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RendererPresentTests.cpp
  DEPS EngineRenderer EngineApplication PlatformSystem ToolSystemContentLib ToolZipWriter)
