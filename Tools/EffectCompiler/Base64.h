#pragma once

// Base64 with the standard alphabet and "=" padding, as the engine decodes effect files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string Base64Encode(const uint8_t* bytes, size_t count);

// Strict inverse for tools and tests: false on a character outside the alphabet, a bad
// length or misplaced padding.
bool Base64Decode(const std::string& text, std::vector<uint8_t>& out);
