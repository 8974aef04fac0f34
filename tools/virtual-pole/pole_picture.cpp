#include "pole_picture.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace tevara::virtual_pole {
namespace {

constexpr int kMargin = 18;
constexpr int kCellWidth = 30;
constexpr int kCellHeight = 50;
constexpr int kGap = 6;
constexpr int kPixelSize = 46;  // the font's em: a monospaced advance of about 28 pixels
constexpr int kBaseline = 38;   // from the cell's top

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kGround = {10, 13, 15};
constexpr Rgb kCell = {22, 30, 33};
constexpr Rgb kLit = {90, 245, 205};

void set(Picture* p, int x, int y, Rgb c) {
  if (x < 0 || y < 0 || x >= p->width || y >= p->height) return;
  std::uint8_t* px = &p->rgb[static_cast<std::size_t>((y * p->width + x) * 3)];
  px[0] = c.r;
  px[1] = c.g;
  px[2] = c.b;
}

Rgb mix(Rgb a, Rgb b, int alpha) {
  const auto m = [alpha](int x, int y) {
    return static_cast<std::uint8_t>(x + (y - x) * alpha / 255);
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

}  // namespace

struct GlyphPainter::Face {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

CellBox cell_box(int row, int column) {
  return {kMargin + column * (kCellWidth + kGap), kMargin + row * (kCellHeight + kGap), kCellWidth,
          kCellHeight};
}

Picture blank_picture(int rows, int columns) {
  Picture p;
  p.width = 2 * kMargin + columns * kCellWidth + (columns - 1) * kGap;
  p.height = 2 * kMargin + rows * kCellHeight + (rows - 1) * kGap;
  p.rgb.resize(static_cast<std::size_t>(p.width * p.height * 3));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) set(&p, x, y, kGround);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const CellBox box = cell_box(r, c);
      for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) set(&p, x, y, kCell);
    }
  return p;
}

std::unique_ptr<GlyphPainter> GlyphPainter::open(const std::string& font_path, std::string* error) {
  auto painter = std::unique_ptr<GlyphPainter>(new GlyphPainter);
  painter->face_ = new Face;
  if (FT_Init_FreeType(&painter->face_->library) != 0) {
    *error = "FreeType did not start";
    return nullptr;
  }
  if (FT_New_Face(painter->face_->library, font_path.c_str(), 0, &painter->face_->face) != 0) {
    *error = "cannot read the font " + font_path;
    return nullptr;
  }
  FT_Set_Pixel_Sizes(painter->face_->face, 0, kPixelSize);
  return painter;
}

GlyphPainter::~GlyphPainter() {
  if (!face_) return;
  if (face_->face) FT_Done_Face(face_->face);
  if (face_->library) FT_Done_FreeType(face_->library);
  delete face_;
}

void GlyphPainter::draw(Picture* picture, int row, int column, char32_t c) {
  const CellBox box = cell_box(row, column);
  FT_Face face = face_->face;
  const FT_UInt index = FT_Get_Char_Index(face, c);
  if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0) {
    for (int y = box.y + 8; y < box.y + box.height - 8; ++y)
      for (int x = box.x + 4; x < box.x + box.width - 4; ++x) set(picture, x, y, kLit);
    return;
  }
  // A glyph wider than its cell (the isolated seen, sheen, sad...) is drawn
  // smaller, as a display's font squeezes it into the cell.
  if (face->glyph->bitmap.width > static_cast<unsigned>(box.width)) {
    const auto size =
        static_cast<FT_UInt>(kPixelSize * box.width / static_cast<int>(face->glyph->bitmap.width));
    FT_Set_Pixel_Sizes(face, 0, size);
    const FT_Error error = FT_Load_Glyph(face, index, FT_LOAD_RENDER);
    FT_Set_Pixel_Sizes(face, 0, kPixelSize);
    if (error != 0) return;
  }
  const FT_GlyphSlot slot = face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  // The glyph's advance centred in the cell, its baseline where every cell has it.
  const int advance = static_cast<int>(slot->advance.x >> 6);
  const int left = box.x + (box.width - advance) / 2 + slot->bitmap_left;
  const int top = box.y + kBaseline - slot->bitmap_top;
  for (unsigned y = 0; y < bitmap.rows; ++y)
    for (unsigned x = 0; x < bitmap.width; ++x) {
      const int alpha = bitmap.buffer[y * static_cast<unsigned>(bitmap.pitch) + x];
      if (alpha == 0) continue;
      const int px = left + static_cast<int>(x);
      const int py = top + static_cast<int>(y);
      // A glyph stays inside its own cell.
      if (px < box.x || px >= box.x + box.width || py < box.y || py >= box.y + box.height) continue;
      set(picture, px, py, mix(kCell, kLit, alpha));
    }
}

bool is_lit(const Picture& picture, int x, int y) {
  const std::uint8_t* px = &picture.rgb[static_cast<std::size_t>((y * picture.width + x) * 3)];
  return px[1] > kCell.g + 60;
}

bool write_png(const Picture& picture, const std::string& path, std::string* error) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot write " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    *error = "cannot encode " + path;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y)
    png_write_row(png, &picture.rgb[static_cast<std::size_t>(y * picture.width * 3)]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

bool read_png(const std::string& path, Picture* picture, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = "cannot read " + path;
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  picture->width = static_cast<int>(image.width);
  picture->height = static_cast<int>(image.height);
  picture->rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    *error = "cannot decode " + path;
    return false;
  }
  return true;
}

}  // namespace tevara::virtual_pole
