fws_test(MusicScoreTests LABELS music
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/MusicScoreTests.cpp
  DEPS ToolMusicSynthLib
  SANITIZE address)
