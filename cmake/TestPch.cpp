// The program whose compile makes the test programs' shared precompiled header
// (fws_add_test_pch in Fernwaystone.cmake).
#include <gtest/gtest.h>
