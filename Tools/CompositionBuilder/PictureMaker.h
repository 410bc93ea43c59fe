#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The demo's pictures, made from a few numbers each. Texels are RGBA8 packed red in the
// lowest byte, rows top to bottom.
struct FPictureRequest
{
    std::string File;
    // "gradient": Colors[0] at the top to Colors[1] at the bottom, with a sun disc of Colors[2]
    // at (Shape[0], Shape[1]) of radius Shape[2] (fractions of the height) when Shape[2] > 0.
    // "stripes": diagonal bands of Colors[0] and Colors[1], Shape[0] pixels wide.
    // "disc": Colors[0] with an alpha that falls from 1 at the centre to 0 at the rim.
    // "grid": lines of Colors[1] every Shape[0] pixels on Colors[0].
    // "stars": Colors[0] to Colors[1] from top to bottom with Shape[0] seeded stars.
    std::string Kind;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Colors[3] = {};
    float Shape[3] = {};
};

// A known kind and a size from 1 to 4096 on each side.
bool CanMakePicture(const FPictureRequest& request);
// Empty when CanMakePicture is false.
std::vector<uint32_t> MakePicture(const FPictureRequest& request);
