/*
 * Parses a ZVE scene file from an archive into lists of nodes, lights, materials, vertex lists and
 * cameras. Parse checks the magic word, then reads each list in a fixed order through ReadList.
 * ReadList rejects a count that the remaining bytes cannot hold before it sizes the vector, then
 * lets each record type read itself. The record readers read unconditionally and report failure
 * afterwards through the archive's damaged state. Node indices are checked only once every list
 * exists, and every failure goes through Refuse, which empties all lists and keeps the reason.
 */
#include "SceneManager/ZVEFile.h"

#include "Filesystem/Archive.h"

#include <cstdio>

namespace
{
// Four rows read in order, so the matrix is stored row by row.
void ReadMatrix(FArchiveRead& archive, FVector4DFloat (&rows)[4])
{
    for (FVector4DFloat& row : rows)
        archive.ReadValue(row);
}

// Any nonzero 32-bit word counts as true.
bool ReadFlag(FArchiveRead& archive)
{
    uint32_t value = 0;
    archive.ReadValue(value);
    return value != 0;
}

// Reads a uint32 count and that many records into the list. The count is checked against
// the smallest form of a record before anything is made for it.
template <typename TRecord>
bool ReadList(FArchiveRead& archive, std::vector<TRecord>& list, const char* kind, std::string& error)
{
    uint32_t count = 0;
    uint32_t stored = 0;
    // The remaining size is taken before the count is read, so the message can tell a missing
    // count from one that doesn't fit. With 100 bytes left, 1000 nodes of at least 76 bytes each
    // give "1000 node records cannot fit in the 96 bytes that remain".
    const int64_t before = archive.GetRemaining();
    if (!archive.ReadCount(count, TRecord::MinimumBytes, &stored))
    {
        char text[160];
        if (before < int64_t(sizeof(count)))
            snprintf(text, sizeof(text), "the file ends before the %s count", kind);
        else
            snprintf(text, sizeof(text), "%u %s records cannot fit in the %lld bytes that remain", stored, kind,
                static_cast<long long>(before) - int64_t(sizeof(count)));
        error = text;
        return false;
    }
    // resize default-constructs every record first. A record that fails part way leaves the list
    // partly filled, and Parse then clears it through Refuse.
    list.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        if (!list[i].Read(archive))
        {
            char text[160];
            snprintf(text, sizeof(text), "%s record %u of %u is cut short", kind, i, count);
            error = text;
            return false;
        }
    }
    return true;
}
} // namespace

bool FZVENode::Read(FArchiveRead& archive)
{
    archive.ReadString(Name);
    CastsShadows = ReadFlag(archive);
    ReadMatrix(archive, Transform);
    archive.ReadValue(MeshDataIndex).ReadValue(MaterialIndex);
    return !archive.IsDamaged();
}

bool FZVELight::Read(FArchiveRead& archive)
{
    archive.ReadString(Name);
    CastsShadows = ReadFlag(archive);
    ReadMatrix(archive, Transform);
    archive.ReadValue(Kind).ReadValue(Color).ReadValue(Intensity).ReadValue(AttenuationExp).ReadValue(AttenuationFar);
    archive.ReadValue(SourceRadius).ReadValue(SourceLength).ReadValue(InnerHalfAngle).ReadValue(OuterHalfAngle);
    return !archive.IsDamaged();
}

bool FZVEMaterial::Read(FArchiveRead& archive)
{
    archive.ReadString(Name);
    archive.ReadValue(ShadingModel).ReadValue(Flags).ReadValue(ColorA).ReadValue(ColorB).ReadValue(FactorsC);
    archive.ReadString(AlbedoTexture).ReadString(NormalTexture).ReadString(MROTexture);
    return !archive.IsDamaged();
}

// The word after Components is read and thrown away. The vertex count is checked against the full
// 80-byte vertex, so 3 vertices need 240 remaining bytes before the vector grows.
bool FZVEMeshData::Read(FArchiveRead& archive)
{
    uint32_t unused = 0;
    uint32_t count = 0;
    archive.ReadValue(Components).ReadValue(unused);
    Vertices.clear();
    if (!archive.ReadCount(count, sizeof(FZVEVertex)))
        return false;
    Vertices.resize(count);
    // ReadBytes is skipped for an empty list, whose data() may be null.
    if (count)
        archive.ReadBytes(Vertices.data(), int64_t(count) * int64_t(sizeof(FZVEVertex)));
    return !archive.IsDamaged();
}

bool FZVECamera::Read(FArchiveRead& archive)
{
    archive.ReadString(Name);
    ReadMatrix(archive, Transform);
    archive.ReadValue(FieldOfView);
    return !archive.IsDamaged();
}

// The message is taken by value, so callers can move a local string or pass a char buffer.
bool FZVEFile::Refuse(std::string error)
{
    Error = std::move(error);
    Cameras.clear();
    MeshData.clear();
    Materials.clear();
    Lights.clear();
    Nodes.clear();
    return false;
}

bool FZVEFile::Parse(FArchiveRead& archive)
{
    // Both outputs are reset, so a reused FZVEFile reports only this parse.
    WrongMagic = false;
    Error.clear();
    uint32_t magic = 0;
    archive.ReadValue(magic);
    // A file too short for the magic word also counts as wrong magic.
    if (archive.IsDamaged() || magic != FSAM_ZVEFile)
    {
        WrongMagic = true;
        return Refuse("the file does not start with the ZVE magic");
    }
    std::string error;
    if (!ReadList(archive, Nodes, "node", error) || !ReadList(archive, Lights, "light", error) ||
        !ReadList(archive, Materials, "material", error) || !ReadList(archive, MeshData, "mesh-data", error) ||
        !ReadList(archive, Cameras, "camera", error))
        return Refuse(std::move(error));
    // The lists are complete only now: the nodes refer forward to both.
    for (size_t i = 0; i < Nodes.size(); ++i)
    {
        const FZVENode& node = Nodes[i];
        char text[200];
        // The 16-bit indices are checked against the real list sizes: a node with MeshDataIndex 3
        // is refused when only 3 vertex lists exist.
        if (node.MeshDataIndex >= MeshData.size())
        {
            snprintf(text, sizeof(text), "node %zu refers to mesh data %u of %zu", i, unsigned(node.MeshDataIndex), MeshData.size());
            return Refuse(text);
        }
        if (node.MaterialIndex >= Materials.size())
        {
            snprintf(text, sizeof(text), "node %zu refers to material %u of %zu", i, unsigned(node.MaterialIndex), Materials.size());
            return Refuse(text);
        }
    }
    return true;
}
