# libFuzzer target of the track and curve readers (built in FWS_FUZZ trees only, see scripts/fuzz.sh).
fws_fuzz(SceneAnimation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneAnimationFuzz.cpp
  DEPS EngineSceneManager
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/SceneAnimationFuzzSeeds.cpp
  SEED_DEPS EngineSceneManager)
