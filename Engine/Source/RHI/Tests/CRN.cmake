# CRN decoder: container, entropy layer, palettes and level unpacking, against fixtures made by
# a small test-side CRN writer. The decoder sources are compiled in directly: the decoder is
# self-contained, so its tests do not wait on the rest of the RHI.
file(GLOB FWS_CRN_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/CRN*.cpp)
fws_test(CRNTests LABELS crn
  SOURCES
    ${FWS_CRN_SOURCES}
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/CRNTestWriter.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/CRNEntropyTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/CRNContainerTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/CRNUnpackTests.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/Tests/CRNCorruptionTests.cpp
  SANITIZE address)
