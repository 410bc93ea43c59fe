/*
 * Encodes Texture descriptions into CRN byte streams for the decoder tests, and computes the block
 * bytes a decoder should produce. Write first gathers each level's chunk-layout, endpoint and
 * selector symbols, because one set of Huffman codes, built from the symbol counts of all levels,
 * serves every level. It then writes the code tables, four delta-coded palette streams and the
 * level streams behind a zeroed header, fills the big-endian header fields and calls FixCrcs last.
 * BuildCodeLengths, CanonicalCodes and WriteModel turn symbol frequencies into transmitted
 * canonical codes through BitWriter, which packs bits most significant first. RandomTexture builds
 * textures whose blocks already share endpoints under some chunk layout.
 */
#include "CRNTestWriter.h"

#include <algorithm>
#include <queue>
#include <random>
#include <stdexcept>

namespace CRNTest
{
    namespace
    {
        // The order in which WriteModel sends the 3-bit lengths of the 21-symbol code-length code.
        // Trailing entries of length 0 in this order are left off.
        constexpr uint8_t LengthOrder[21] = { 17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16 };

        // Describes how the four blocks of a 2x2 chunk share endpoint tiles. tiles is the number
        // of endpoint sets the chunk sends, and blockTile maps block b (bit 0 = x, bit 1 = y) to
        // its tile.
        struct Layout
        {
            uint32_t tiles;
            uint32_t blockTile[4];
        };
        // The index into this table is the 3-bit chunk encoding. For example, entry 1 gives the
        // top row tile 0 and the bottom row tile 1, entry 2 splits the chunk by column, and entry
        // 7 gives every block its own tile.
        constexpr Layout Layouts[8] = {
            { 1, { 0, 0, 0, 0 } }, { 2, { 0, 0, 1, 1 } }, { 2, { 0, 1, 0, 1 } }, { 3, { 0, 0, 1, 2 } },
            { 3, { 1, 2, 0, 0 } }, { 3, { 0, 1, 0, 2 } }, { 3, { 1, 0, 2, 0 } }, { 4, { 0, 1, 2, 3 } },
        };

        // Bitwise CRC-16/GENIBUS: polynomial 0x1021, initial 0xFFFF, final complement.
        uint16_t Crc16(const uint8_t* p, size_t n)
        {
            uint32_t crc = 0xFFFF;
            for (size_t i = 0; i < n; ++i)
            {
                // Each byte is folded into the high half of the register and then shifted out most
                // significant bit first, reducing by 0x1021 whenever bit 15 leaves. The mask keeps
                // the register at 16 bits.
                crc ^= uint32_t(p[i]) << 8;
                for (int b = 0; b < 8; ++b)
                    crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
            }
            return uint16_t(~crc);
        }

        // Index of each Huffman model a level stream uses. It selects both the symbol list and the
        // Code in Write, and MCount sizes those arrays.
        enum ModelId : uint32_t
        {
            MChunk,
            MColorEndpoint,
            MColorSelector,
            MAlphaEndpoint,
            MAlphaSelector,
            MCount,
        };

        struct Token
        {
            uint32_t model;
            uint32_t symbol;
        };

        // Formats 0 and 2 to 6 have colour blocks, and formats 2 to 9 have alpha. So 2 to 6 have
        // both, 7 to 9 have alpha only and 0 has colour only.
        bool UsesColor(uint8_t format) { return format == 0 || (format >= 2 && format <= 6); }
        bool UsesAlpha(uint8_t format) { return format >= 2 && format <= 9; }

        // Returns the forward distance from running to target modulo count, then moves running to
        // target. For example, count 5, running 3 and target 1 give (1 + 5 - 3) % 5 = 3.
        uint32_t Delta(uint32_t target, uint32_t& running, uint32_t count)
        {
            const uint32_t delta = (target + count - running) % count;
            running = target;
            return delta;
        }

        // The level's symbols in the order the decoder reads them.
        std::vector<Token> LevelTokens(const Texture& t, uint32_t level, std::vector<uint32_t>& chunkSymbols)
        {
            // Chunks are 2x2 blocks, so an odd block count leaves a half-empty last column or row:
            // 3 blocks across give 2 chunks.
            const uint32_t bx = LevelBlocksX(t, level), by = LevelBlocksY(t, level);
            const uint32_t cxCount = (bx + 1) / 2, cyCount = (by + 1) / 2;
            const std::vector<Block>& blocks = t.levels.at(level);
            // Blocks are stored face by face, each face row-major, so the level must hold exactly
            // bx * by * faces of them.
            if (blocks.size() != size_t(bx) * by * t.faces)
                throw std::logic_error("level block count does not match its size");
            // Here dxt5 means every colour format except 0 (formats 2 to 6), and dxn marks formats
            // 7 and 8, which carry two alpha channels.
            const bool dxt1 = t.format == 0, dxt5 = UsesColor(t.format) && !dxt1, dxn = t.format == 7 || t.format == 8;

            struct ChunkRef
            {
                uint32_t face, cx, cy;
            };
            std::vector<ChunkRef> chunks;
            // Chunk rows alternate direction: even rows run left to right and odd rows right to
            // left. With 3 chunks across, row 1 visits cx 2, 1, 0.
            for (uint32_t f = 0; f < t.faces; ++f)
                for (uint32_t cy = 0; cy < cyCount; ++cy)
                    for (uint32_t s = 0; s < cxCount; ++s)
                        chunks.push_back({ f, (cy & 1) ? cxCount - 1 - s : s, cy });

            // Maps block b of a chunk to the level. Blocks past the right or bottom edge come back
            // null, with skipped set.
            auto blockAt = [&](const ChunkRef& c, uint32_t b, bool& skipped) -> const Block* {
                const uint32_t x = 2 * c.cx + (b & 1), y = 2 * c.cy + (b >> 1);
                skipped = x >= bx || y >= by;
                return skipped ? nullptr : &blocks[(size_t(c.face) * by + y) * bx + x];
            };
            // Two blocks may share a tile only if these keys match. The second alpha endpoint
            // counts only for the two-channel formats.
            auto endpointKey = [&](const Block& b) {
                return std::array<uint32_t, 3>{ b.colorEndpoint, b.alphaEndpoint[0], dxn ? b.alphaEndpoint[1] : 0u };
            };

            // The first layout whose shared tiles really share endpoints.
            std::vector<uint32_t> encodings;
            // Chooses the lowest-numbered layout whose blocks agree within each tile. Layout 7
            // puts each block alone, so every chunk finds a layout and encodings holds one entry
            // per chunk.
            for (const ChunkRef& c : chunks)
            {
                for (uint32_t e = 0; e < 8; ++e)
                {
                    bool fits = true;
                    std::array<std::optional<std::array<uint32_t, 3>>, 4> tileKey;
                    for (uint32_t b = 0; b < 4 && fits; ++b)
                    {
                        bool skipped;
                        const Block* block = blockAt(c, b, skipped);
                        // Edge blocks outside the level place no constraint on their tile.
                        if (!block)
                            continue;
                        auto& key = tileKey[Layouts[e].blockTile[b]];
                        if (key && *key != endpointKey(*block))
                            fits = false;
                        key = endpointKey(*block);
                    }
                    if (fits)
                    {
                        encodings.push_back(e);
                        break;
                    }
                }
            }

            std::vector<Token> tokens;
            // All running palette indices restart at zero for each level, so each level's deltas
            // are independent of the other levels.
            uint32_t colorEndpoint = 0, colorSelector = 0, alphaEndpoint[2] = {}, alphaSelector[2] = {};
            const uint32_t nce = uint32_t(t.colorEndpoints.size()), ncs = uint32_t(t.colorSelectors.size());
            const uint32_t nae = uint32_t(t.alphaEndpoints.size()), nas = uint32_t(t.alphaSelectors.size());
            for (size_t i = 0; i < chunks.size(); ++i)
            {
                // Every third chunk is preceded by one chunk symbol that packs the next three or
                // fewer encodings, first in the low bits. Encodings 1, 7, 2 give 1 + 7*8 + 2*64 =
                // 185, and a short final group leaves the missing fields zero.
                if (i % 3 == 0)
                {
                    uint32_t symbol = 0;
                    for (size_t j = 0; j < 3 && i + j < chunks.size(); ++j)
                        symbol |= encodings[i + j] << (3 * j);
                    chunkSymbols.push_back(symbol);
                    tokens.push_back({ MChunk, symbol });
                }
                const Layout& layout = Layouts[encodings[i]];
                // The first present block of each tile supplies that tile's endpoints, which match
                // the rest of the tile because of the layout choice above.
                std::array<const Block*, 4> tileBlock = {};
                for (uint32_t b = 0; b < 4; ++b)
                {
                    bool skipped;
                    const Block* block = blockAt(chunks[i], b, skipped);
                    if (block && !tileBlock[layout.blockTile[b]])
                        tileBlock[layout.blockTile[b]] = block;
                }
                // A tile whose blocks are all skipped keeps the running index.
                auto tileValue = [&](uint32_t tile, uint32_t running, auto member) {
                    return tileBlock[tile] ? uint32_t(member(*tileBlock[tile])) : running;
                };
                // Endpoint tokens come per tile in this order: single alpha; then both alpha
                // channels for formats 7 and 8, with all channel 0 tiles first; then colour.
                if (dxt5 || t.format == 9)
                    for (uint32_t tile = 0; tile < layout.tiles; ++tile)
                        tokens.push_back({ MAlphaEndpoint, Delta(tileValue(tile, alphaEndpoint[0], [](const Block& b) { return b.alphaEndpoint[0]; }), alphaEndpoint[0], nae) });
                if (dxn)
                    for (uint32_t ch = 0; ch < 2; ++ch)
                        for (uint32_t tile = 0; tile < layout.tiles; ++tile)
                            tokens.push_back({ MAlphaEndpoint, Delta(tileValue(tile, alphaEndpoint[ch], [ch](const Block& b) { return b.alphaEndpoint[ch]; }), alphaEndpoint[ch], nae) });
                if (dxt1 || dxt5)
                    for (uint32_t tile = 0; tile < layout.tiles; ++tile)
                        tokens.push_back({ MColorEndpoint, Delta(tileValue(tile, colorEndpoint, [](const Block& b) { return b.colorEndpoint; }), colorEndpoint, nce) });

                // Selector tokens follow per block in b order, alpha before colour, with one token
                // per channel.
                for (uint32_t b = 0; b < 4; ++b)
                {
                    bool skipped;
                    const Block* block = blockAt(chunks[i], b, skipped);
                    // Skipped blocks still carry their symbols: delta 0.
                    auto sel = [&](uint32_t running, uint32_t value) { return block ? value : running; };
                    if (dxt5 || t.format == 9)
                        tokens.push_back({ MAlphaSelector, Delta(sel(alphaSelector[0], block ? block->alphaSelector[0] : 0), alphaSelector[0], nas) });
                    if (dxn)
                        for (uint32_t ch = 0; ch < 2; ++ch)
                            tokens.push_back({ MAlphaSelector, Delta(sel(alphaSelector[ch], block ? block->alphaSelector[ch] : 0), alphaSelector[ch], nas) });
                    if (dxt1 || dxt5)
                        tokens.push_back({ MColorSelector, Delta(sel(colorSelector, block ? block->colorSelector : 0), colorSelector, ncs) });
                }
            }
            return tokens;
        }

        // Builds one code per model from its symbol counts and writes all the models. It then
        // writes the interleaved sequence, coding each symbol with the model named beside it.
        std::vector<uint8_t> PaletteStream(const std::vector<std::vector<uint32_t>>& modelSymbols,
                                           const std::vector<uint32_t>& modelSizes,
                                           const std::vector<std::pair<uint32_t, uint32_t>>& sequence)
        {
            std::vector<Code> codes;
            BitWriter writer;
            for (size_t m = 0; m < modelSizes.size(); ++m)
            {
                codes.push_back(MakeCode(modelSizes[m], modelSymbols[m]));
                WriteModel(writer, codes.back().lengths);
            }
            for (const auto& [model, symbol] : sequence)
                codes[model].Put(writer, symbol);
            return writer.Finish();
        }
    }

    // Appends the low bits of value, highest first, to a partial byte kept in Current and Filled.
    // Each completed byte is pushed to Bytes, and a width of 0 writes nothing.
    void BitWriter::Put(uint32_t value, uint32_t bits)
    {
        for (uint32_t i = bits; i-- > 0;)
        {
            Current = Current << 1 | ((value >> i) & 1);
            if (++Filled == 8)
            {
                Bytes.push_back(uint8_t(Current));
                Current = 0;
                Filled = 0;
            }
        }
    }

    std::vector<uint8_t> BitWriter::Finish()
    {
        // A partial last byte is completed with zero bits on the right.
        if (Filled)
            Put(0, 8 - Filled);
        return Bytes;
    }

    std::vector<uint8_t> BuildCodeLengths(const std::vector<uint32_t>& frequencies, uint32_t maxLength)
    {
        // Works on a copy because the weights are rescaled whenever the length limit is exceeded.
        std::vector<uint32_t> freq = frequencies;
        const size_t n = freq.size();
        std::vector<uint8_t> lengths(n, 0);
        size_t used = std::count_if(freq.begin(), freq.end(), [](uint32_t f) { return f != 0; });
        // No used symbols gives all-zero lengths. A single used symbol gets length 1 so that it
        // still has a one-bit code.
        if (used == 0)
            return lengths;
        if (used == 1)
        {
            for (size_t i = 0; i < n; ++i)
                if (freq[i])
                    lengths[i] = 1;
            return lengths;
        }
        for (;;)
        {
            struct Node
            {
                uint64_t weight;
                int32_t left, right;
            };
            std::vector<Node> nodes;
            using Entry = std::pair<uint64_t, int32_t>;
            // Min-heap of (weight, node). Equal weights pop by lower node index, so the tree is
            // reproducible.
            std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
            std::vector<int32_t> leafOf(n, -1);
            for (size_t i = 0; i < n; ++i)
            {
                if (!freq[i])
                    continue;
                leafOf[i] = int32_t(nodes.size());
                nodes.push_back({ freq[i], -1, -1 });
                heap.push({ freq[i], leafOf[i] });
            }
            while (heap.size() > 1)
            {
                const Entry a = heap.top();
                heap.pop();
                const Entry b = heap.top();
                heap.pop();
                // Merges the two lightest nodes. Children always get lower indices than their
                // parent, and the root is the last node.
                nodes.push_back({ a.first + b.first, a.second, b.second });
                heap.push({ a.first + b.first, int32_t(nodes.size() - 1) });
            }
            std::vector<uint32_t> depth(nodes.size(), 0);
            // Walking down from the root by decreasing index gives each node its parent's depth
            // plus one before that node's own children are visited.
            for (int32_t i = int32_t(nodes.size()) - 1; i >= 0; --i)
            {
                if (nodes[i].left >= 0)
                {
                    depth[nodes[i].left] = depth[i] + 1;
                    depth[nodes[i].right] = depth[i] + 1;
                }
            }
            uint32_t longest = 0;
            for (size_t i = 0; i < n; ++i)
                if (leafOf[i] >= 0)
                {
                    lengths[i] = uint8_t(depth[leafOf[i]]);
                    longest = std::max<uint32_t>(longest, lengths[i]);
                }
            if (longest <= maxLength)
                return lengths;
            // The tree is too deep. f / 2 + 1 keeps every used weight nonzero and pulls the
            // weights together, with each one settling at 1 or 2, so each retry builds a flatter
            // tree.
            for (uint32_t& f : freq)
                if (f)
                    f = f / 2 + 1;
        }
    }

    std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths)
    {
        // Canonical assignment: codes go out by increasing length, with ties broken by symbol
        // index, and the running code doubles between lengths. Lengths 1, 2, 3, 3 give 0, 10, 110,
        // 111.
        std::vector<uint32_t> codes(lengths.size(), 0);
        uint32_t code = 0;
        for (uint32_t l = 1; l <= 16; ++l)
        {
            for (size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == l)
                    codes[s] = code++;
            code <<= 1;
        }
        return codes;
    }

    void WriteModel(BitWriter& writer, const std::vector<uint8_t>& lengths)
    {
        const uint32_t n = uint32_t(lengths.size());
        // Symbol count in 14 bits. A count of 0 is the whole model.
        writer.Put(n, 14);
        if (n == 0)
            return;

        // Run-length tokens: 0 .. 16 literal, 17/18 zero runs, 19/20 repeats of the previous length.
        std::vector<std::array<uint32_t, 3>> tokens;   // symbol, extra value, extra bits
        for (uint32_t j = 0; j < n;)
        {
            const uint8_t value = lengths[j];
            uint32_t run = 1;
            // Zero runs of 3 to 10 become token 17 with run - 3 in 3 bits, and runs of 11 to 138
            // become token 18 with run - 11 in 7 bits. Shorter runs are sent as literal zeros.
            if (value == 0)
            {
                while (j + run < n && lengths[j + run] == 0 && run < 138)
                    ++run;
                if (run >= 11)
                    tokens.push_back({ 18, run - 11, 7 });
                else if (run >= 3)
                    tokens.push_back({ 17, run - 3, 3 });
                else
                    for (uint32_t i = 0; i < run; ++i)
                        tokens.push_back({ 0, 0, 0 });
                j += run;
                continue;
            }
            // A nonzero length is sent literally, followed by its repeats: 3 to 6 copies as token
            // 19 (run - 3 in 2 bits) and 7 to 70 as token 20 (run - 7 in 6 bits). For example,
            // five 5s give a literal 5 and then 19 with extra 1.
            tokens.push_back({ value, 0, 0 });
            ++j;
            run = 0;
            while (j + run < n && lengths[j + run] == value && run < 70)
                ++run;
            if (run >= 7)
                tokens.push_back({ 20, run - 7, 6 });
            else if (run >= 3)
                tokens.push_back({ 19, run - 3, 2 });
            else
                run = 0;
            // run is 0 for one or two copies, and the next passes send those as literals.
            j += run;
        }

        std::vector<uint32_t> freq(21, 0);
        for (const auto& token : tokens)
            ++freq[token[0]];
        // The code-length code is limited to 7 bits because each of its lengths is sent in a 3-bit
        // field.
        const std::vector<uint8_t> lengthLengths = BuildCodeLengths(freq, 7);
        const std::vector<uint32_t> lengthCodes = CanonicalCodes(lengthLengths);

        // Sends entries only up to the last nonzero one in LengthOrder, but always at least one
        // entry.
        uint32_t m = 21;
        while (m > 1 && lengthLengths[LengthOrder[m - 1]] == 0)
            --m;
        writer.Put(m, 5);
        for (uint32_t j = 0; j < m; ++j)
            writer.Put(lengthLengths[LengthOrder[j]], 3);
        for (const auto& token : tokens)
        {
            // Each token is its code-length-code codeword followed by its extra bits, if any.
            writer.Put(lengthCodes[token[0]], lengthLengths[token[0]]);
            writer.Put(token[1], token[2]);
        }
    }

    Code MakeCode(uint32_t symbolCount, const std::vector<uint32_t>& symbols)
    {
        std::vector<uint32_t> freq(symbolCount, 0);
        // at() throws on a symbol outside the model.
        for (uint32_t s : symbols)
            ++freq.at(s);
        // A model with no symbols still gets symbol 0 at length 1, since the reader refuses a
        // model whose lengths are all zero.
        if (symbols.empty())
            freq.at(0) = 1;
        Code code;
        code.lengths = BuildCodeLengths(freq, 16);
        code.codes = CanonicalCodes(code.lengths);
        return code;
    }

    // ExpectedLevel expects 8-byte blocks for formats 0 and 9 and 16-byte blocks otherwise.
    bool IsBC1Sized(uint8_t format) { return format == 0 || format == 9; }

    uint32_t LevelBlocksX(const Texture& t, uint32_t level)
    {
        // The mip dimension is clamped to 1 pixel and then rounded up to 4-pixel blocks. Width 10
        // gives 3 blocks at level 0, and width 8 gives 1 block at level 3.
        return (std::max(1u, uint32_t(t.width) >> level) + 3) / 4;
    }

    uint32_t LevelBlocksY(const Texture& t, uint32_t level)
    {
        return (std::max(1u, uint32_t(t.height) >> level) + 3) / 4;
    }

    uint32_t ColorEndpointEntry(const std::array<uint8_t, 6>& e)
    {
        // Two 5:6:5 colours, the first in the low 16 bits; {1, 2, 3, 4, 5, 6} gives 0x20A60843.
        const uint32_t c0 = uint32_t(e[0]) << 11 | uint32_t(e[1]) << 5 | e[2];
        const uint32_t c1 = uint32_t(e[3]) << 11 | uint32_t(e[4]) << 5 | e[5];
        return c0 | c1 << 16;
    }

    uint32_t ColorSelectorEntry(const std::array<uint8_t, 16>& s)
    {
        // Linear position between the endpoints to the DXT1 code: 0 -> 0, 1/3 -> 2, 2/3 -> 3, 1 -> 1.
        static constexpr uint32_t code[4] = { 0, 2, 3, 1 };
        uint32_t entry = 0;
        for (uint32_t k = 0; k < 16; ++k)
            entry |= code[s[k]] << (2 * k);
        return entry;
    }

    uint16_t AlphaEndpointEntry(const std::array<uint8_t, 2>& e)
    {
        // The first endpoint goes in the low byte.
        return uint16_t(e[0] | e[1] << 8);
    }

    uint64_t AlphaSelectorEntry(const std::array<uint8_t, 16>& s)
    {
        // Position 0 maps to code 0, position 7 to code 1, and positions 1 to 6 to codes 2 to 7.
        // Pixel k takes bits 3k to 3k + 2, for 48 bits in all.
        static constexpr uint64_t code[8] = { 0, 2, 3, 4, 5, 6, 7, 1 };
        uint64_t entry = 0;
        for (uint32_t k = 0; k < 16; ++k)
            entry |= code[s[k]] << (3 * k);
        return entry;
    }

    // Builds the bytes a decoded face of one level should hold: blocks row by row, multibyte
    // fields little-endian, and alpha blocks before the colour block.
    std::vector<uint8_t> ExpectedLevel(const Texture& t, uint32_t level, uint32_t face)
    {
        const uint32_t bx = LevelBlocksX(t, level), by = LevelBlocksY(t, level);
        const uint32_t blockBytes = IsBC1Sized(t.format) ? 8 : 16;
        std::vector<uint8_t> out;
        auto put = [&](uint64_t value, uint32_t bytes) {
            for (uint32_t i = 0; i < bytes; ++i)
                out.push_back(uint8_t(value >> (8 * i)));
        };
        auto putAlpha = [&](uint32_t endpoint, uint32_t selector) {
            put(AlphaEndpointEntry(t.alphaEndpoints.at(endpoint)), 2);
            put(AlphaSelectorEntry(t.alphaSelectors.at(selector)), 6);
        };
        for (uint32_t y = 0; y < by; ++y)
            for (uint32_t x = 0; x < bx; ++x)
            {
                const Block& b = t.levels.at(level).at((size_t(face) * by + y) * bx + x);
                if (t.format == 2 || (t.format >= 3 && t.format <= 6))
                    putAlpha(b.alphaEndpoint[0], b.alphaSelector[0]);
                if (t.format == 7 || t.format == 8)
                {
                    putAlpha(b.alphaEndpoint[0], b.alphaSelector[0]);
                    putAlpha(b.alphaEndpoint[1], b.alphaSelector[1]);
                }
                if (t.format == 9)
                    putAlpha(b.alphaEndpoint[0], b.alphaSelector[0]);
                if (UsesColor(t.format))
                {
                    put(ColorEndpointEntry(t.colorEndpoints.at(b.colorEndpoint)), 4);
                    put(ColorSelectorEntry(t.colorSelectors.at(b.colorSelector)), 4);
                }
            }
        // Throws when the emitted bytes do not match the format's block size times the block
        // count.
        if (out.size() != size_t(bx) * by * blockBytes)
            throw std::logic_error("unexpected block size");
        return out;
    }

    std::vector<uint8_t> Write(const Texture& t, WriteReport* report)
    {
        const uint32_t levelCount = uint32_t(t.levels.size());
        // The header is 70 fixed bytes plus a 4-byte offset per level.
        const uint32_t headerSize = 70 + 4 * levelCount;

        // Level symbols first: the delta models in the tables are shared by all levels.
        std::vector<std::vector<Token>> levelTokens;
        WriteReport localReport;
        // Without a caller report, the offsets and chunk symbols go to a local one.
        WriteReport& r = report ? *report : localReport;
        r.chunkSymbols.assign(levelCount, {});
        for (uint32_t level = 0; level < levelCount; ++level)
            levelTokens.push_back(LevelTokens(t, level, r.chunkSymbols[level]));

        // Chunk symbols pack three 3-bit layouts, hence 512 symbols. Each other model has one
        // symbol per palette entry, since its tokens are palette index deltas.
        const uint32_t modelSizes[MCount] = { 512, uint32_t(t.colorEndpoints.size()), uint32_t(t.colorSelectors.size()),
                                              uint32_t(t.alphaEndpoints.size()), uint32_t(t.alphaSelectors.size()) };
        std::vector<uint32_t> modelSymbols[MCount];
        for (const auto& tokens : levelTokens)
            for (const Token& token : tokens)
                modelSymbols[token.model].push_back(token.symbol);
        Code codes[MCount];
        for (uint32_t m = 0; m < MCount; ++m)
            if (modelSizes[m])
                codes[m] = MakeCode(modelSizes[m], modelSymbols[m]);

        std::vector<uint8_t> tables;
        // An override replaces only the table bytes; the levels are still coded with the computed
        // codes.
        if (t.tablesOverride)
            tables = *t.tablesOverride;
        else
        {
            BitWriter writer;
            WriteModel(writer, codes[MChunk].lengths);
            // The colour pair of models is written only when there are colour endpoints, and the
            // alpha pair only when there are alpha endpoints.
            if (!t.colorEndpoints.empty())
            {
                WriteModel(writer, codes[MColorEndpoint].lengths);
                WriteModel(writer, codes[MColorSelector].lengths);
            }
            if (!t.alphaEndpoints.empty())
            {
                WriteModel(writer, codes[MAlphaEndpoint].lengths);
                WriteModel(writer, codes[MAlphaSelector].lengths);
            }
            tables = writer.Finish();
        }

        // Palettes: running deltas of each value.
        std::vector<uint8_t> palettes[4];
        {
            std::vector<std::vector<uint32_t>> symbols(2);
            std::vector<std::pair<uint32_t, uint32_t>> sequence;
            uint32_t prev[6] = {};
            // Each colour's components are 5, 6 and 5 bits wide, and deltas wrap modulo 32 or 64.
            // For example, prev 30 and value 1 give (1 - 30) & 31 = 3.
            const uint32_t masks[6] = { 31, 63, 31, 31, 63, 31 };
            // The 6-bit components use model 1 (64 symbols) and the 5-bit ones use model 0 (32
            // symbols).
            const uint32_t model[6] = { 0, 1, 0, 0, 1, 0 };
            for (const auto& e : t.colorEndpoints)
                for (uint32_t i = 0; i < 6; ++i)
                {
                    const uint32_t d = (e[i] - prev[i]) & masks[i];
                    prev[i] = e[i];
                    symbols[model[i]].push_back(d);
                    sequence.push_back({ model[i], d });
                }
            if (!t.colorEndpoints.empty())
                palettes[0] = PaletteStream(symbols, { 32, 64 }, sequence);
        }
        // Pixels are taken in pairs. Each masked delta is shifted by offset, and the pair is
        // combined as x + stride * y. So colour selectors use a 49-symbol model and alpha
        // selectors a 225-symbol one, and an unchanged colour pair codes as 3 + 7 * 3 = 24.
        auto selectorStream = [](const auto& selectors, uint32_t mask, uint32_t offset, uint32_t stride) {
            std::vector<std::vector<uint32_t>> symbols(1);
            std::vector<std::pair<uint32_t, uint32_t>> sequence;
            uint32_t prev[16] = {};
            for (const auto& s : selectors)
                for (uint32_t j = 0; j < 8; ++j)
                {
                    const uint32_t dx = (s[2 * j] - prev[2 * j]) & mask;
                    const uint32_t dy = (s[2 * j + 1] - prev[2 * j + 1]) & mask;
                    prev[2 * j] = s[2 * j];
                    prev[2 * j + 1] = s[2 * j + 1];
                    const uint32_t symbol = (dx + offset) + stride * (dy + offset);
                    symbols[0].push_back(symbol);
                    sequence.push_back({ 0, symbol });
                }
            return PaletteStream(symbols, { stride * stride }, sequence);
        };
        if (!t.colorSelectors.empty())
            palettes[1] = selectorStream(t.colorSelectors, 3, 3, 7);
        {
            std::vector<std::vector<uint32_t>> symbols(1);
            std::vector<std::pair<uint32_t, uint32_t>> sequence;
            uint32_t prev[2] = {};
            for (const auto& e : t.alphaEndpoints)
                for (uint32_t i = 0; i < 2; ++i)
                {
                    // Alpha endpoint deltas wrap modulo 256 into one 256-symbol model.
                    const uint32_t d = (e[i] - prev[i]) & 255;
                    prev[i] = e[i];
                    symbols[0].push_back(d);
                    sequence.push_back({ 0, d });
                }
            if (!t.alphaEndpoints.empty())
                palettes[2] = PaletteStream(symbols, { 256 }, sequence);
        }
        if (!t.alphaSelectors.empty())
            palettes[3] = selectorStream(t.alphaSelectors, 7, 7, 15);

        std::vector<std::vector<uint8_t>> levelData;
        for (const auto& tokens : levelTokens)
        {
            BitWriter writer;
            for (const Token& token : tokens)
                codes[token.model].Put(writer, token.symbol);
            std::vector<uint8_t> bytes = writer.Finish();
            // A level with no coded bits still gets one byte.
            if (bytes.empty())
                bytes.push_back(0);
            levelData.push_back(bytes);
        }

        // Sections follow the zeroed header in this order: tables, the four palettes (an empty
        // palette still records its offset), then the levels.
        std::vector<uint8_t> file(headerSize, 0);
        r.tablesOffset = uint32_t(file.size());
        file.insert(file.end(), tables.begin(), tables.end());
        for (uint32_t p = 0; p < 4; ++p)
        {
            r.paletteOffsets[p] = uint32_t(file.size());
            file.insert(file.end(), palettes[p].begin(), palettes[p].end());
        }
        r.levelOffsets.clear();
        for (const auto& data : levelData)
        {
            r.levelOffsets.push_back(uint32_t(file.size()));
            file.insert(file.end(), data.begin(), data.end());
        }

        // Header fields are big-endian: the signature at 0, the header size at 2 and the file size
        // at 6. Bytes 19 to 24 stay zero.
        PutBE(file, 0, 0x4878, 2);
        PutBE(file, 2, headerSize, 2);
        PutBE(file, 6, uint32_t(file.size()), 4);
        PutBE(file, 12, t.width, 2);
        PutBE(file, 14, t.height, 2);
        file[16] = uint8_t(levelCount);
        file[17] = t.faces;
        file[18] = t.format;
        PutBE(file, 25, t.userData0, 4);
        PutBE(file, 29, t.userData1, 4);
        const uint32_t counts[4] = { uint32_t(t.colorEndpoints.size()), uint32_t(t.colorSelectors.size()),
                                     uint32_t(t.alphaEndpoints.size()), uint32_t(t.alphaSelectors.size()) };
        for (uint32_t p = 0; p < 4; ++p)
        {
            // Each palette has an 8-byte record starting at offset 33: a 3-byte offset, a 3-byte
            // size and a 2-byte entry count.
            PutBE(file, 33 + 8 * p, r.paletteOffsets[p], 3);
            PutBE(file, 36 + 8 * p, uint32_t(palettes[p].size()), 3);
            PutBE(file, 39 + 8 * p, counts[p], 2);
        }
        PutBE(file, 65, uint32_t(tables.size()), 2);
        PutBE(file, 67, r.tablesOffset, 3);
        for (uint32_t level = 0; level < levelCount; ++level)
            PutBE(file, 70 + 4 * level, r.levelOffsets[level], 4);
        // CRCs are written last, since they cover the finished header and data.
        FixCrcs(file);
        return file;
    }

    Texture RandomTexture(uint32_t seed, uint16_t width, uint16_t height, uint8_t format, uint32_t levels, uint8_t faces)
    {
        std::mt19937 rng(seed);
        auto uniform = [&](uint32_t n) { return uint32_t(rng() % n); };
        Texture t;
        t.width = width;
        t.height = height;
        t.format = format;
        t.faces = faces;
        t.userData0 = rng();
        t.userData1 = rng();
        // Every palette the format uses gets at least one entry, so uniform() and the modular
        // deltas always see a nonzero count.
        if (UsesColor(format))
        {
            t.colorEndpoints.resize(1 + uniform(40));
            for (auto& e : t.colorEndpoints)
                e = { uint8_t(uniform(32)), uint8_t(uniform(64)), uint8_t(uniform(32)),
                      uint8_t(uniform(32)), uint8_t(uniform(64)), uint8_t(uniform(32)) };
            t.colorSelectors.resize(1 + uniform(60));
            for (auto& s : t.colorSelectors)
                for (auto& v : s)
                    v = uint8_t(uniform(4));
        }
        if (UsesAlpha(format))
        {
            t.alphaEndpoints.resize(1 + uniform(30));
            for (auto& e : t.alphaEndpoints)
                e = { uint8_t(uniform(256)), uint8_t(uniform(256)) };
            t.alphaSelectors.resize(1 + uniform(50));
            for (auto& s : t.alphaSelectors)
                for (auto& v : s)
                    v = uint8_t(uniform(8));
        }
        const uint32_t nce = uint32_t(t.colorEndpoints.size()), ncs = uint32_t(t.colorSelectors.size());
        const uint32_t nae = uint32_t(t.alphaEndpoints.size()), nas = uint32_t(t.alphaSelectors.size());
        for (uint32_t level = 0; level < levels; ++level)
        {
            const uint32_t bx = LevelBlocksX(t, level), by = LevelBlocksY(t, level);
            std::vector<Block> blocks(size_t(bx) * by * faces);
            // Chunk by chunk, a random layout whose tiles share endpoints.
            for (uint32_t f = 0; f < faces; ++f)
                for (uint32_t cy = 0; cy < (by + 1) / 2; ++cy)
                    for (uint32_t cx = 0; cx < (bx + 1) / 2; ++cx)
                    {
                        // Blocks of one tile copy the same endpoints, so the chosen layout fits.
                        // LevelTokens may still pick a lower layout when random tiles happen to
                        // coincide.
                        const Layout& layout = Layouts[uniform(8)];
                        Block tiles[4];
                        for (Block& tile : tiles)
                        {
                            tile.colorEndpoint = uint16_t(nce ? uniform(nce) : 0);
                            tile.alphaEndpoint[0] = uint16_t(nae ? uniform(nae) : 0);
                            tile.alphaEndpoint[1] = uint16_t(nae ? uniform(nae) : 0);
                        }
                        for (uint32_t b = 0; b < 4; ++b)
                        {
                            const uint32_t x = 2 * cx + (b & 1), y = 2 * cy + (b >> 1);
                            if (x >= bx || y >= by)
                                continue;
                            Block block = tiles[layout.blockTile[b]];
                            // Selectors are drawn per block, not per tile.
                            block.colorSelector = uint16_t(ncs ? uniform(ncs) : 0);
                            block.alphaSelector[0] = uint16_t(nas ? uniform(nas) : 0);
                            block.alphaSelector[1] = uint16_t(nas ? uniform(nas) : 0);
                            blocks[(size_t(f) * by + y) * bx + x] = block;
                        }
                    }
            t.levels.push_back(std::move(blocks));
        }
        return t;
    }

    void PutBE(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value, uint32_t size)
    {
        // Writes size bytes, most significant first; at() throws when the field runs past the
        // vector.
        for (uint32_t i = 0; i < size; ++i)
            bytes.at(offset + i) = uint8_t(value >> (8 * (size - 1 - i)));
    }

    uint32_t GetBE(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t size)
    {
        uint32_t value = 0;
        for (uint32_t i = 0; i < size; ++i)
            value = value << 8 | bytes.at(offset + i);
        return value;
    }

    void FixCrcs(std::vector<uint8_t>& file)
    {
        // The sizes are read back from the header, so a test that edits them can recompute the
        // CRCs for the edited file.
        const uint32_t headerSize = GetBE(file, 2, 2);
        const uint32_t dataSize = std::min<uint32_t>(GetBE(file, 6, 4), uint32_t(file.size()));
        if (headerSize <= dataSize)
            PutBE(file, 10, Crc16(file.data() + headerSize, dataSize - headerSize), 2);
        if (headerSize <= file.size())
            PutBE(file, 4, Crc16(file.data() + 6, headerSize - 6), 2);
    }
}
