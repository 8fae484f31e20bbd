/*
 * Supplies two fixed tables of material descriptions, one for each sample library, from which the
 * generator draws images and writes JSON. Each table is built on the first call to its function
 * and returned by reference, so callers share one list that lives until the program ends. Rows
 * fill CSampleMaterial by position: moving a field there without moving the values here can still
 * compile and silently change meanings. A row either names a texture, carries a recipe and leaves
 * the base colour 0, or has nullptr, an empty recipe and a real base colour.
 */
#include "SampleMaterials.h"

namespace
{
using P = ETexturePattern;
} // namespace

// Ids stay fixed once published: favourites and projects elsewhere may name them.
const std::vector<CSampleMaterial>& SystemMaterials()
{
    // clang-format off
    static const std::vector<CSampleMaterial> s_vecMaterials = {
        {"sys-oak-0001", "橡木", "Wood", "oak", {P::Wood, 0xff8a5a32, 0xffc99a63, 7, 1}, 0, 0.55f, 0.0f, 1.0f, 2.0f},
        {"sys-walnut-0002", "胡桃木", "Wood", "walnut", {P::Wood, 0xff3e2618, 0xff7a5236, 9, 2}, 0, 0.5f, 0.0f, 1.0f, 2.0f},
        {"sys-maple-0003", "Maple", "Wood", "maple", {P::Wood, 0xffc79f6e, 0xffeed3a6, 6, 3}, 0, 0.5f, 0.0f, 1.0f, 0.0f},
        {"sys-cherry-0004", "Cherry Wood", "Wood", "cherry", {P::Wood, 0xff6e2e1a, 0xffb0643e, 8, 4}, 0, 0.45f, 0.0f, 1.0f, 0.0f},
        {"sys-pine-0005", "Pine", "Wood", "pine", {P::Wood, 0xffb07a3e, 0xffe6c48a, 5, 5}, 0, 0.6f, 0.0f, 1.0f, 0.0f},
        {"sys-teak-0006", "Teak", "Wood", "teak", {P::Wood, 0xff6b4423, 0xffa97a48, 11, 6}, 0, 0.5f, 0.0f, 1.0f, 0.0f},
        {"sys-bamboo-0007", "Bamboo", "Wood", "bamboo", {P::Bamboo, 0xff9c7a3c, 0xffdcc282, 4, 7}, 0, 0.4f, 0.0f, 1.0f, 1.5f},

        {"sys-steel-0008", "拉丝不锈钢", "Metal", "brushed_steel", {P::BrushedMetal, 0xff8d9196, 0xffd2d6da, 1, 8}, 0, 0.35f, 1.0f, 1.0f, 0.0f},
        {"sys-aluminium-0009", "Brushed Aluminium", "Metal", "brushed_aluminium", {P::BrushedMetal, 0xffa4a8ac, 0xffe4e6e8, 1, 9}, 0, 0.3f, 1.0f, 1.0f, 0.0f},
        {"sys-chrome-0010", "Polished Chrome", "Metal", nullptr, {}, 0xffdcdfe2, 0.05f, 1.0f, 1.0f, 0.0f},
        {"sys-copper-0011", "Hammered Copper", "Metal", "hammered_copper", {P::Hammered, 0xff8a4426, 0xffd88a5c, 8, 11}, 0, 0.3f, 1.0f, 1.0f, 3.0f},
        {"sys-brass-0012", "Satin Brass", "Metal", "satin_brass", {P::BrushedMetal, 0xffa8842e, 0xffe0c068, 1, 12}, 0, 0.4f, 1.0f, 1.0f, 0.0f},
        {"sys-gold-0013", "Gold", "Metal", nullptr, {}, 0xffe6bd4f, 0.15f, 1.0f, 1.0f, 0.0f},
        {"sys-iron-0014", "Cast Iron", "Metal", "cast_iron", {P::Grain, 0xff2e2f31, 0xff5a5c60, 1, 14}, 0, 0.7f, 1.0f, 1.0f, 2.0f},
        {"sys-rust-0015", "Rusted Iron", "Metal", "rusted_iron", {P::Rust, 0xff5a2a14, 0xffb8642e, 3, 15}, 0, 0.9f, 0.3f, 1.0f, 2.0f},

        {"sys-marble-0016", "大理石", "Stone", "marble", {P::Marble, 0xff8c8c90, 0xfff4f2ee, 2, 16}, 0, 0.15f, 0.0f, 1.0f, 0.0f},
        {"sys-marble-0017", "Black Marble", "Stone", "black_marble", {P::Marble, 0xffe8e8e8, 0xff1c1c1f, 2, 17}, 0, 0.15f, 0.0f, 1.0f, 0.0f},
        {"sys-granite-0018", "Granite", "Stone", "granite", {P::Granite, 0xff2a2a2c, 0xffd8d2cc, 1, 18}, 0, 0.3f, 0.0f, 1.0f, 1.0f},
        {"sys-slate-0019", "Slate", "Stone", "slate", {P::Slate, 0xff2f363c, 0xff69737a, 5, 19}, 0, 0.7f, 0.0f, 1.0f, 2.5f},
        {"sys-sandstone-0020", "Sandstone", "Stone", "sandstone", {P::Sandstone, 0xffb88f5e, 0xffe2c596, 3, 20}, 0, 0.85f, 0.0f, 1.0f, 1.5f},
        {"sys-concrete-0021", "Concrete", "Stone", "concrete", {P::Concrete, 0xff7d7c78, 0xffb9b7b1, 1, 21}, 0, 0.9f, 0.0f, 1.0f, 2.0f},
        {"sys-travertine-0022", "Travertine", "Stone", "travertine", {P::Sandstone, 0xffcbb89a, 0xfff0e6d2, 6, 22}, 0, 0.6f, 0.0f, 1.0f, 1.0f},

        {"sys-brick-0023", "红砖", "Masonry", "red_brick", {P::Brick, 0xff7e2d1e, 0xffb8553a, 8, 23}, 0, 0.85f, 0.0f, 0.5f, 4.0f},
        {"sys-brick-0024", "Yellow Brick", "Masonry", "yellow_brick", {P::Brick, 0xffb08a4a, 0xffdcc07e, 8, 24}, 0, 0.85f, 0.0f, 0.5f, 4.0f},
        {"sys-tile-0025", "White Ceramic Tile", "Masonry", "ceramic_tile", {P::Tile, 0xffd8d8d4, 0xfff8f8f4, 4, 25}, 0, 0.1f, 0.0f, 1.0f, 3.0f},
        {"sys-mosaic-0026", "Blue Mosaic", "Masonry", "blue_mosaic", {P::Mosaic, 0xff1d4e89, 0xff7fb4d6, 8, 26}, 0, 0.2f, 0.0f, 2.0f, 3.0f},

        {"sys-gingham-0027", "Red Gingham", "Fabric", "red_gingham", {P::Checker, 0xffb0202a, 0xfff4ecec, 8, 27}, 0, 0.9f, 0.0f, 1.0f, 1.0f},
        {"sys-denim-0028", "Denim", "Fabric", "denim", {P::Twill, 0xff1c2d4f, 0xff6d84a8, 1, 28}, 0, 0.9f, 0.0f, 2.0f, 2.0f},
        {"sys-linen-0029", "Linen", "Fabric", "linen", {P::Linen, 0xffa89e88, 0xffe6dfcc, 1, 29}, 0, 0.85f, 0.0f, 2.0f, 1.5f},
        {"sys-carpet-0030", "Wool Carpet", "Fabric", "wool_carpet", {P::Carpet, 0xff5b4a3c, 0xff9c8670, 1, 30}, 0, 1.0f, 0.0f, 1.0f, 2.0f},
        {"sys-velvet-0031", "Green Velvet", "Fabric", "green_velvet", {P::Carpet, 0xff123a24, 0xff2f6e48, 1, 31}, 0, 0.8f, 0.0f, 1.0f, 0.0f},
        {"sys-leather-0032", "Brown Leather", "Leather", "brown_leather", {P::Leather, 0xff3e2414, 0xff8a5632, 10, 32}, 0, 0.6f, 0.0f, 1.0f, 2.5f},

        {"sys-plastic-0033", "Glossy White Plastic", "Plastic", nullptr, {}, 0xfff2f2f0, 0.1f, 0.0f, 1.0f, 0.0f},
        {"sys-plastic-0034", "Matte Black Plastic", "Plastic", nullptr, {}, 0xff1a1a1c, 0.8f, 0.0f, 1.0f, 0.0f},
        {"sys-plastic-0035", "Red ABS", "Plastic", nullptr, {}, 0xffc42a22, 0.35f, 0.0f, 1.0f, 0.0f},
        {"sys-plastic-0036", "Textured Grey Plastic", "Plastic", "textured_plastic", {P::Grain, 0xff6c6e70, 0xff9ea0a2, 1, 36}, 0, 0.6f, 0.0f, 1.0f, 2.0f},
        {"sys-rubber-0037", "Rubber", "Plastic", "rubber", {P::Grain, 0xff1e1e1e, 0xff3a3a3a, 1, 37}, 0, 0.95f, 0.0f, 1.0f, 1.0f},

        {"sys-glass-0038", "Clear Glass", "Glass", nullptr, {}, 0xffe8f2f4, 0.0f, 0.0f, 1.0f, 0.0f},
        {"sys-glass-0039", "Frosted Glass", "Glass", "frosted_glass", {P::Grain, 0xffd8e4e8, 0xfff4fafc, 1, 39}, 0, 0.6f, 0.0f, 1.0f, 0.0f},
        {"sys-glass-0040", "Tinted Blue Glass", "Glass", nullptr, {}, 0xff6f9ec8, 0.02f, 0.0f, 1.0f, 0.0f},

        {"sys-paint-0041", "Matte White Paint", "Paint", nullptr, {}, 0xfff0eee8, 0.9f, 0.0f, 1.0f, 0.0f},
        {"sys-paint-0042", "Satin Red Paint", "Paint", nullptr, {}, 0xffa8201c, 0.45f, 0.0f, 1.0f, 0.0f},
        {"sys-paint-0043", "Metallic Blue Car Paint", "Paint", nullptr, {}, 0xff1f4f9a, 0.2f, 0.6f, 1.0f, 0.0f},
        {"sys-paint-0044", "Sage Green Paint", "Paint", nullptr, {}, 0xff8da68a, 0.7f, 0.0f, 1.0f, 0.0f},
    };
    // clang-format on
    return s_vecMaterials;
}

// Ids start with the library id from CSampleDataWriter, and each textured row has its own seed.
// The stem "cherry" also occurs in the system table with other colours and another seed, so the
// two sets of images need separate folders or one would replace the other. Terrazzo reads as
// Granite pattern, dark and light colour, frequency 1, seed 104, base colour 0, roughness 0.3,
// metallic 0, scale 1 and normal strength 1. Granite, like BrushedMetal, Concrete, Twill, Linen,
// Carpet and Grain, takes no account of the frequency; their rows hold 1.
const std::vector<CSampleMaterial>& CloudMaterials()
{
    // clang-format off
    static const std::vector<CSampleMaterial> s_vecMaterials = {
        {"cloud-demo-0001", "Smoked Oak", "Wood", "smoked_oak", {P::Wood, 0xff3b2a1e, 0xff7a6048, 8, 101}, 0, 0.5f, 0.0f, 1.0f, 2.0f},
        {"cloud-demo-0002", "樱桃木", "Wood", "cherry", {P::Wood, 0xff7a2c18, 0xffc06a44, 10, 102}, 0, 0.45f, 0.0f, 1.0f, 0.0f},
        {"cloud-demo-0003", "Carrara Marble", "Stone", "carrara_marble", {P::Marble, 0xff9a9ca2, 0xfffbfbf9, 3, 103}, 0, 0.15f, 0.0f, 1.0f, 0.0f},
        {"cloud-demo-0004", "Terrazzo", "Stone", "terrazzo", {P::Granite, 0xff4a4a48, 0xfff0ebe2, 1, 104}, 0, 0.3f, 0.0f, 1.0f, 1.0f},
        {"cloud-demo-0005", "Weathering Steel", "Metal", "weathering_steel", {P::Rust, 0xff4a2010, 0xffa4501c, 4, 105}, 0, 0.85f, 0.4f, 1.0f, 2.0f},
        {"cloud-demo-0006", "White Brick", "Masonry", "white_brick", {P::Brick, 0xffcfcac0, 0xfff4f0e8, 6, 106}, 0, 0.8f, 0.0f, 0.5f, 4.0f},
        {"cloud-demo-0007", "Green Glazed Tile", "Masonry", "green_tile", {P::Tile, 0xff1e5a40, 0xff3f8c64, 6, 107}, 0, 0.1f, 0.0f, 1.0f, 3.0f},
        {"cloud-demo-0008", "Navy Twill", "Fabric", "navy_twill", {P::Twill, 0xff141c36, 0xff4a5680, 1, 108}, 0, 0.9f, 0.0f, 2.0f, 2.0f},
        {"cloud-demo-0009", "Tan Leather", "Leather", "tan_leather", {P::Leather, 0xff8a5428, 0xffd09a5c, 12, 109}, 0, 0.55f, 0.0f, 1.0f, 2.5f},
        {"cloud-demo-0010", "Satin Gold Paint", "Paint", nullptr, {}, 0xffc9a24a, 0.3f, 0.8f, 1.0f, 0.0f},
    };
    // clang-format on
    return s_vecMaterials;
}
