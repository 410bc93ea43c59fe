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
// The inverse of Base64Decode: with a key the input bytes are XORed with its bytes 0, 1, 2
// per group of three first; a final group of one or two bytes is padded with '='. The text
// ends with a NUL; false (nothing written) when capacity cannot hold
// Base64EncodedLength(count) characters.
bool Base64Encode(const uint8_t* bytes, size_t count, char* output, size_t capacity, uint32_t key);
// Characters, NUL included, that Base64Encode writes for n bytes.
size_t Base64EncodedLength(size_t n);
// Bytes that n Base64 characters with the given number of '=' pads decode to.
size_t Base64DecodedLength(size_t n, size_t padding);
// Packs six decoded 6-bit values into four bytes as decoding would (first byte least
// significant) and XORs them with the key's four bytes.
uint32_t Base64DecodeWord(const uint8_t values[6], uint32_t key);

// "0x" followed by hexadecimal digits; false (value unchanged) for anything else.
bool ParseHex(const char* text, uint32_t* value);
// The hexadecimal query beside tinyxml2's own: XML_SUCCESS, XML_NO_ATTRIBUTE or
// XML_WRONG_ATTRIBUTE_TYPE (value unchanged unless successful).
int QueryHexValue(const tinyxml2::XMLElement* element, const char* name, uint32_t* value);

// The file an effect name is read from: name + ".dx11", or for the HS variant the name cut
// at its last '.' followed by "HS.efo.dx11".
std::string GetEffectFileName(const std::string& name, bool hsVariant);
