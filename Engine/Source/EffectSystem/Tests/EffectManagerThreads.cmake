fws_test(EffectManagerThreadTests LABELS effects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EffectManagerThreadTests.cpp
  DEPS EngineEffectSystem EngineRHI EngineApplication
  SANITIZE thread)
