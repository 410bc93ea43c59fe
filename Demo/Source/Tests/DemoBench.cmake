# The demo played with a fixed time step at 1600 x 900 in its own window (needs a display),
# per section of the composition, beside one full-screen pass on the same device.
fws_bench(demo
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/Tests/DemoBench.cpp
  DEPS DemoLauncher DataArchive
  DISPLAY
  EXIT_ARGS --step=6)
