#pragma once

// Text encodings of effect files: Base64 for binary attributes, "0x" hexadecimal masks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tinyxml2
{
class XMLAttribute;
class XMLElement;
}

// Decodes up to the first '=' or character outside the alphabet, writing at most capacity
// bytes (decoding stops there); count receives the bytes written. Output bytes are XORed
// with the key's bytes 0, 1, 2, 0, ... when key is not 0.
bool Base64Decode(const char* text, uint8_t* output, size_t capacity, size_t* count, uint32_t key);

// "0x" followed by hexadecimal digits; false (value unchanged) for anything else.
bool ParseHex(const char* text, uint32_t* value);
// The hexadecimal query beside tinyxml2's own: XML_SUCCESS, XML_NO_ATTRIBUTE or
// XML_WRONG_ATTRIBUTE_TYPE (value unchanged unless successful).
int QueryHexValue(const tinyxml2::XMLElement* element, const char* name, uint32_t* value);

// The file an effect name is read from: name + ".dx11", or for the HS variant the name cut
// at its last '.' followed by "HS.efo.dx11".
std::string GetEffectFileName(const std::string& name, bool hsVariant);
