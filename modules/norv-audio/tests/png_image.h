// Reads a PNG file back for the screenshot tests: its chunks in file order
// and, through libpng, its header and RGB pixels.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "brund-test/temp_dir.h"

namespace norv::test {

// The -1 defaults cannot be mistaken for real values, because 0 is a valid colour type and
// interlace method in PNG.
struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = -1;
    int interlace = -1;
    std::vector<std::uint8_t> rgb;    // rows from the top, 3 bytes a pixel
    std::vector<std::string> chunks;  // chunk types, consecutive IDATs as one
};

// Walks the chunks by their length fields alone, without checking the CRCs or unpacking data.
// Throws when the signature does not match.
inline std::vector<std::string> png_chunks(const std::string& bytes) {
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    if (bytes.compare(0, 8, signature) != 0) throw std::runtime_error("no PNG signature");
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const auto byte = [&](std::size_t i) {
            // Goes through unsigned char because a plain char may be signed, and a byte from 0x80
            // up would then spill ones into the higher bits of the length.
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
        };
        const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        const std::string type = bytes.substr(at + 4, 4);
        if (chunks.empty() || chunks.back() != type || type != "IDAT") chunks.push_back(type);
        // Length, type and CRC take 4 bytes each around the data: an IHDR of 13 bytes at offset 8
        // puts the next chunk at 8 + 12 + 13 = 33.
        at += 12 + std::size_t{length};
    }
    return chunks;
}

inline PngImage read_png(const std::filesystem::path& path) {
    PngImage image;
    image.chunks = png_chunks(brund::test::read_file(path));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this has to be set before the first read;
    // the branch releases both handles before it throws.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        throw std::runtime_error("libpng cannot read " + path.string());
    }
    png_init_io(png, file);
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bit_depth = png_get_bit_depth(png, info);
    image.colour_type = png_get_color_type(png, info);
    image.interlace = png_get_interlace_type(png, info);
    image.rgb.resize(std::size_t{image.width} * image.height * 3);
    // Rows are read without conversion, so only this format fits 3 bytes a pixel. For others rgb
    // keeps its size but stays zero.
    if (image.bit_depth == 8 && image.colour_type == PNG_COLOR_TYPE_RGB) {
        for (std::uint32_t row = 0; row < image.height; ++row) {
            png_read_row(png, image.rgb.data() + std::size_t{row} * image.width * 3, nullptr);
        }
        // Reads on to the end of the file, so damage after the last row is reported too.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return image;
}

}  // namespace norv::test
