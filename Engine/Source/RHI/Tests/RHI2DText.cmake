fws_test(RHI2DTextTests LABELS text2d
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RHI2DTextTests.cpp
  DEPS EngineRHI
  SANITIZE address)
