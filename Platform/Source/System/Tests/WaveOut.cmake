# Wave-out devices on SDL's disk audio driver, which needs no sound card.
fws_test(WaveOutTests LABELS sound
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/WaveOutTests.cpp
  DEPS PlatformSystem)
