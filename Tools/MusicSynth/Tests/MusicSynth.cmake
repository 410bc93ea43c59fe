fws_test(MusicSynthTests LABELS music
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/MusicSynthTests.cpp
  DEPS ToolMusicSynthLib EngineSoundSystem
  SANITIZE address)
if(TARGET MusicSynthTests)
  add_dependencies(MusicSynthTests ToolMusicSynth)
  target_compile_definitions(MusicSynthTests PRIVATE
    FWS_MUSIC_SYNTH="$<TARGET_FILE:ToolMusicSynth>"
    FWS_MUSIC_SCORES="${CMAKE_SOURCE_DIR}/Data/Sources/Music")
endif()
