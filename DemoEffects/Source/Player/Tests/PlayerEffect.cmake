fws_test(DemoPlayerEffectTests
  LABELS timeline
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEasingTests.cpp ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectTests.cpp
  DEPS DemoPlayer EngineRenderer
  SANITIZE address)
