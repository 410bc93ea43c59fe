#pragma once

#include <cstddef>

// The data archive linked into the running executable, standing in for resource 666
// (FindResourceA, LoadResource, LockResource, SizeofResource). The bytes stay mapped for
// the life of the process and are read-only.
// Returns false, leaving the outputs untouched, when this executable carries no archive.
bool PlatformGetEmbeddedArchive(const void** data, size_t* size);
