fws_test(RHIResourcesBufferTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesBufferTests.cpp
  DEPS EngineRHI EngineApplication)
