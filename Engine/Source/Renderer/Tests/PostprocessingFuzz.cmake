# libFuzzer target of the post-processing settings reader (FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(PostprocessingSettings
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PostprocessingSettingsFuzz.cpp
  DEPS EngineRenderer
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/PostprocessingSettingsFuzzSeeds.cpp
  SEED_DEPS EngineRenderer)
