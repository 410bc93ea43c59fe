# The player's files, registry and effect records; no device needed (also under ASan/UBSan).
fws_test(DemoPlayerCompositionTests
  LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerCompositionTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
