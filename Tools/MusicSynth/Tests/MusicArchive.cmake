fws_test(MusicArchiveTests LABELS music
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/MusicArchiveTests.cpp
  DEPS EngineSoundSystem DataArchive
  SANITIZE address)
if(TARGET MusicArchiveTests)
  target_include_directories(MusicArchiveTests PRIVATE ${CMAKE_SOURCE_DIR}/Tools)
  target_compile_definitions(MusicArchiveTests PRIVATE FWS_GENERATED_DATA_DIR="${CMAKE_BINARY_DIR}/GeneratedData")
endif()
