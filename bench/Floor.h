#pragma once

#include <string>

// The least a lamp picture costs: open the file, read it, decode it with libjpeg-turbo
// into a plain buffer. No Qt. Returns the decoded size in bytes (so it is not optimised away).
std::size_t decodeJpegFloor(const std::string& path);

// The least it costs to see the top-left width x height corner of a picture: libjpeg-turbo
// told to decode only the columns that cover it (jpeg_crop_scanline) and only its rows.
// Returns the decoded size in bytes.
std::size_t decodeJpegCornerFloor(const std::string& path, unsigned width, unsigned height);
