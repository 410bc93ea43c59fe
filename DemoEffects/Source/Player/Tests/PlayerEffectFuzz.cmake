# libFuzzer target of the effect base record reader (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(DemoPlayerEffect
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectFuzz.cpp
  DEPS DemoPlayer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerEffectFuzzSeeds.cpp
  SEED_DEPS DemoPlayer)
