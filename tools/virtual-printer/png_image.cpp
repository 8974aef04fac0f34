/*
 * Writes a job's dots to a 1-bit PNG and reads PNG files back as black or white pixels. The writer
 * checks the size before it creates the file, then packs and hands libpng one row at a time. The
 * reader loads the whole picture as 8-bit grey and thresholds it.
 */
#include "png_image.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tevara::virtual_printer {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

bool write_job_png(const Job& job, const std::string& path, std::uint64_t max_dots,
                   std::string* error) {
  const std::uint64_t width = job.width();
  const std::uint64_t height = job.height();
  if (width == 0 || height == 0) {
    *error = "no image";
    return false;
  }
  // Dividing avoids the overflow that width * height could cause; height is nonzero here. With
  // max_dots 1000 and height 300, width may be at most 3.
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX || width > max_dots / height) {
    *error = "image of " + std::to_string(width) + "x" + std::to_string(height) + " dots too large";
    return false;
  }
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    *error = "out of memory";
    return false;
  }
  // Built before setjmp, so a jump back from libpng finds it alive and the return frees it. Ten
  // dots need (10 + 7) / 8 = 2 bytes.
  std::vector<png_byte> row((width + 7) / 8);
  // With no error handlers given, libpng errors in the calls below land here with a nonzero value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "cannot write " + path;
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint64_t y = 0; y < height; ++y) {
    // Grey 1 is white, 0 black.
    std::fill(row.begin(), row.end(), png_byte{0xFF});
    for (std::uint64_t x = 0; x < width; ++x) {
      // The leftmost dot is the highest bit: x = 10 clears 0x20 in row[1].
      if (job.dot(x, y)) row[x / 8] &= static_cast<png_byte>(~(0x80u >> (x % 8)));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // FileCloser ignores fclose's result, so buffered write errors must surface here.
  if (std::fflush(file.get()) != 0) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<BlackWhiteImage> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_GRAY;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  BlackWhiteImage out;
  out.width = image.width;
  out.height = image.height;
  out.black.resize(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) out.black[i] = pixels[i] < 128;
  return out;
}

}  // namespace tevara::virtual_printer
