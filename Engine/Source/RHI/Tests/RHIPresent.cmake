fws_test(RHIPresentTests LABELS rhi DISPLAY
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIPresentTests.cpp
  DEPS EngineRHI EngineApplication PlatformSystem)
