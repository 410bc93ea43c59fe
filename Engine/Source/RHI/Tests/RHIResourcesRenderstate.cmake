fws_test(RHIResourcesRenderstateTests LABELS resources
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHIResourcesRenderstateTests.cpp
  DEPS EngineRHI EngineApplication)
