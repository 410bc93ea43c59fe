# Real windows that go full screen and are photographed with import: they never run beside
# the other tests that show windows or type into them. One label only: the discovered tests'
# properties are a flat list, so a second label would be read as a property name.
if(NOT FWS_SANITIZE)
  add_executable(PlatformDXGISwapChainTests ${CMAKE_CURRENT_LIST_DIR}/DXGISwapChainTests.cpp)
  target_include_directories(PlatformDXGISwapChainTests PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(PlatformDXGISwapChainTests PRIVATE PlatformDXGI PlatformD3D12 PlatformSystem GTest::gtest GTest::gtest_main)
  set_target_properties(PlatformDXGISwapChainTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  include(GoogleTest)
  gtest_discover_tests(PlatformDXGISwapChainTests
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS d3d12 TIMEOUT 120 RESOURCE_LOCK fws_keyboard_focus)
endif()
