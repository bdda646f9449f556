/*
 * Decodes a JPEG into a buffer of 4 bytes a pixel, either whole or just its top-left corner, and
 * returns the buffer's size. Both functions let Decoder's constructor start the decompression,
 * since the output size they allocate by is known only then, and readRows() fills the buffer.
 */
#include "Floor.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// One decoder on one open file, both given back however the decoding ends.
class Decoder
{
public:
    explicit Decoder(const std::string& path) : file(std::fopen(path.c_str(), "rb"))
    {
        if (!file)
            throw std::runtime_error("cannot open " + path);
        // The error manager must be in place before the decoder is created, as creation can
        // already report errors. The standard one exits the process on a fatal error, so a broken
        // picture does not throw.
        decoder.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&decoder);
        jpeg_stdio_src(&decoder, file);
        jpeg_read_header(&decoder, TRUE);
        // Reading the header sets a default colour space and starting fixes it, so the choice
        // belongs between the two.
        decoder.out_color_space = JCS_EXT_RGBX;
        jpeg_start_decompress(&decoder);
    }
    ~Decoder()
    {
        jpeg_destroy_decompress(&decoder);
        std::fclose(file);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes rows until `rows` of them are in pixels (4 bytes a pixel, `width` a row).
    void readRows(std::vector<JSAMPLE>& pixels, JDIMENSION width, JDIMENSION rows)
    {
        // jpeg_read_scanlines advances output_scanline, which thus serves as loop counter and row
        // index. At width 100, row 3 starts at byte 1200.
        while (decoder.output_scanline < rows) {
            JSAMPROW row = pixels.data() + std::size_t{decoder.output_scanline} * width * 4;
            jpeg_read_scanlines(&decoder, &row, 1);
        }
    }

    std::FILE* file;
    jpeg_decompress_struct decoder = {};
    jpeg_error_mgr errors = {};
};

} // namespace

std::size_t decodeJpegFloor(const std::string& path)
{
    Decoder jpeg(path);
    const JDIMENSION width = jpeg.decoder.output_width, height = jpeg.decoder.output_height;
    std::vector<JSAMPLE> pixels(std::size_t{width} * height * 4);
    jpeg.readRows(pixels, width, height);
    jpeg_finish_decompress(&jpeg.decoder);
    return pixels.size();
}

std::size_t decodeJpegCornerFloor(const std::string& path, unsigned width, unsigned height)
{
    Decoder jpeg(path);
    JDIMENSION offset = 0, columns = std::min<JDIMENSION>(width, jpeg.decoder.output_width);
    // A width of 640 on a picture 1920 wide crops to 640 columns; 4000 is clamped to 1920 and
    // needs no crop. Cropping must come before the first row is read.
    if (columns < jpeg.decoder.output_width)
        jpeg_crop_scanline(&jpeg.decoder, &offset, &columns);
    const JDIMENSION rows = std::min<JDIMENSION>(height, jpeg.decoder.output_height);
    std::vector<JSAMPLE> pixels(std::size_t{columns} * rows * 4);
    jpeg.readRows(pixels, columns, rows);
    return pixels.size();
}
