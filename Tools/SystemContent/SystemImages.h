#pragma once

#include <cstdint>
#include <vector>

// The procedural system images. Texels are RGBA8 packed red in the lowest byte, rows top to
// bottom.

inline uint32_t PackRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}

std::vector<uint32_t> MakeSolidImage(uint32_t width, uint32_t height, uint32_t texel);

// Six faces of a sky-like environment: a horizon band between a blue zenith and a dark
// ground, by the direction's height. Faces +x, -x, +y, -y, +z, -z as Direct3D orders them.
std::vector<uint32_t> MakeEnvironmentCube(uint32_t edge);

// The 256 x 256 lookup of 2D gradient noise: with P a permutation of 0..255 (a seeded
// shuffle), A = P[x] + y and B = P[x + 1] + y (indices modulo 256), texel (x, y) holds
// (P[A], P[A + 1], P[B], P[B + 1]) in red, green, blue and alpha.
std::vector<uint32_t> MakePermutationTable2D(uint32_t seed);
// The permutation the table above is built from.
std::vector<uint8_t> MakePermutation(uint32_t seed);

// The identity colour lookup, 1024 x 32: 32 slices of 32 x 32 side by side. Texel
// (b * 32 + r, g) holds (r, g, b) * 255 / 31 rounded, alpha 255; a shader finds the graded
// colour of c at u = (floor(c.b * 31) * 32 + c.r * 31 + 0.5) / 1024, v = (c.g * 31 + 0.5) / 32,
// blending the two nearest blue slices.
std::vector<uint32_t> MakeIdentityColorLUT();

// A horizontal colour ramp of width x height through the given RGBA8 stops, evenly spaced:
// the chromatic gradients that tint the lens-flare ghosts by their distance from the centre.
std::vector<uint32_t> MakeGradientImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& stops);

// A soft-edged disc filling an edge x edge square (white, coverage in every channel): the
// shape of the bokeh sprites.
std::vector<uint32_t> MakeBokehShape(uint32_t edge);

// Dust specks and smudges on a dark lens, seeded: the dirt the bloom lights up.
std::vector<uint32_t> MakeLensDirt(uint32_t edge, uint32_t seed);

// A bloom kernel for the FFT bloom, edge x edge, centred: a glow falling off as
// 1 / (1 + (r / core)^2) plus, when spikes > 0, that many thin rays. White, full alpha.
std::vector<uint32_t> MakeBloomKernel(uint32_t edge, uint32_t spikes);
