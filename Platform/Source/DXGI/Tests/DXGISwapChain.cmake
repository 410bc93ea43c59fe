# Real windows that go full screen and are photographed with import: they never run beside
# the other tests that show windows or type into them.
if(NOT FWS_SANITIZE)
  add_executable(PlatformDXGISwapChainTests ${CMAKE_CURRENT_LIST_DIR}/DXGISwapChainTests.cpp)
  target_include_directories(PlatformDXGISwapChainTests PRIVATE ${FWS_INCLUDE_ROOTS})
  target_link_libraries(PlatformDXGISwapChainTests PRIVATE PlatformDXGI PlatformD3D12 PlatformSystem GTest::gtest GTest::gtest_main)
  set_target_properties(PlatformDXGISwapChainTests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  fws_link_needs_display(PlatformDXGISwapChainTests)
  fws_add_test_shards(PlatformDXGISwapChainTests LABEL d3d12 TIMEOUT 120 DISPLAY)
endif()
