#pragma once

#include <cstdint>

// Unit meshes that bound the space a light reaches, as triangle lists of float3 vertices
// and uint16 indices. Vertex 0 of both is (0, 0, 0) and no index refers to it.
//   cone:   27 vertices, apex at the origin, base circle of radius 1 in the plane y = -1
//           (a spot light shines along -y); 48 triangles, base first, then the sides.
//   sphere: 93 vertices, radius 1, nine rings of ten points from the bottom up and the two
//           poles; 180 triangles, the bands first, then the bottom and the top caps.
// Triangles are wound so that (b - a) x (c - a) points out of the volume.
const float* GetLightVolumeConeVertices();
const uint16_t* GetLightVolumeConeIndices();
uint32_t GetLightVolumeConeIndexCount();
const float* GetLightVolumeSphereVertices();
const uint16_t* GetLightVolumeSphereIndices();
uint32_t GetLightVolumeSphereIndexCount();
