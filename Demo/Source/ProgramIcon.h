#pragma once

#include <cstdint>
#include <vector>

// The program's icon (icon group 101): a size x size RGBA image, rows top to bottom.
std::vector<uint8_t> MakeProgramIcon(int32_t size);
