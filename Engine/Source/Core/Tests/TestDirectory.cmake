# The tests' own temporary directories (TestDirectory.h), which leave nothing behind.
fws_test(CoreTestDirectoryTests
  LABELS core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TestDirectoryTests.cpp)
