#pragma once

#include "CompositionBuilder/PictureMaker.h"

#include <filesystem>
#include <string>
#include <vector>

class FDemoPlayer;

// Where the builder writes the composition under its output directory.
inline const char* const CompositionOutputName = "Compositions/Demo.zvp";

// Removes what a file holds from an earlier run; true when nothing is left there. False, with
// the reason in error, when an old file cannot be removed.
bool RemoveOldOutput(const std::filesystem::path& file, std::string& error);

// Writes the bytes as the whole file (its directory made when missing), after removing the
// old one. Every step is checked: a failure returns false with the reason in error and leaves
// no file behind, neither the old one nor a partial new one.
bool WriteOutputFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes, std::string& error);

// The pictures as PNG files and the player's composition, saved by the player itself, under
// the root, after every old file of these names is removed. False, with the reason in error,
// at the first file that could not be removed or written.
bool WriteCompositionFiles(const std::filesystem::path& root, const FDemoPlayer& player,
                           const std::vector<FPictureRequest>& pictures, std::string& error);
