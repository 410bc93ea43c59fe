# The player's files, registry and effect records; no device needed (also under ASan/UBSan).
fws_test(DemoPlayerCompositionTests
  LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerCompositionTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
# The player's frames on the renderer over our Direct3D 12 layer, read back from the output.
# Not in the ASan tree: the CPU driver's compiled pipelines are reported as leaks.
fws_test(DemoPlayerRenderTests
  LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerRenderTests.cpp
  DEPS DemoPlayer EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter)
# Pango itself lays out the texts whose ink the test expects where it lies: its headers and
# libraries only (its compile options, -pthread, would not match the tests' shared
# precompiled header).
if(TARGET DemoPlayerRenderTests)
  pkg_check_modules(PLAYER_TESTS_PANGOCAIRO REQUIRED pangocairo)
  target_include_directories(DemoPlayerRenderTests SYSTEM PRIVATE ${PLAYER_TESTS_PANGOCAIRO_INCLUDE_DIRS})
  target_link_libraries(DemoPlayerRenderTests PRIVATE ${PLAYER_TESTS_PANGOCAIRO_LINK_LIBRARIES})
endif()
# The demo's own composition from the built data archive, played through its section changes.
fws_test(DemoPlayerDemoCompositionTests
  LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoPlayerDemoCompositionTests.cpp
  DEPS DemoPlayer EngineRenderer EngineSceneManager EngineApplication EngineThreading ToolSystemContentLib ToolZipWriter DataArchive)
# The frame's plan as data, and each of its cases on the device against the plain order.
fws_test(DemoFramePlanTests
  LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoFramePlanTests.cpp
  DEPS DemoPlayer EngineRenderer EngineApplication ToolSystemContentLib ToolZipWriter)
# The frame's plan against the plain order, both carried out on a model of the player's targets
# with stand-in effects: every frame of one and two effects, many of three.
fws_test(DemoFramePlanModelTests
  LABELS player
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DemoFramePlanModelTests.cpp
  DEPS DemoPlayer
  SANITIZE address)
