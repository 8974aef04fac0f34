// The picture of a pole display's screen: each character cell drawn as a
// vacuum fluorescent display draws it, a lit glyph in a cell of its own, with
// a gap between cells (joined Arabic forms reach their cell's edge and do
// not touch the next one, as on the display).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tevara::virtual_pole {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, 3 bytes a pixel
};

// Where cell (row, column) lies in the picture.
struct CellBox {
  int x, y, width, height;
};
CellBox cell_box(int row, int column);
// The picture's size for a screen of `rows` x `columns` cells.
Picture blank_picture(int rows, int columns);

class GlyphPainter {
 public:
  // The font file (a TrueType or OpenType font with the Arabic
  // presentation forms, such as DejaVu Sans Mono).
  static std::unique_ptr<GlyphPainter> open(const std::string& font_path, std::string* error);
  ~GlyphPainter();
  GlyphPainter(const GlyphPainter&) = delete;
  GlyphPainter& operator=(const GlyphPainter&) = delete;

  // Draws `c` lit in the cell; a character the font lacks is drawn as a
  // filled box (the display's glyph for a byte it has no character for).
  void draw(Picture* picture, int row, int column, char32_t c);

 private:
  GlyphPainter() = default;
  struct Face;
  Face* face_ = nullptr;
};

// Lit pixels: whether the pixel is brighter than a cell's dark ground.
bool is_lit(const Picture& picture, int x, int y);

bool write_png(const Picture& picture, const std::string& path, std::string* error);
// A PNG written by write_png (or any 8-bit RGB PNG), read back.
bool read_png(const std::string& path, Picture* picture, std::string* error);

}  // namespace tevara::virtual_pole
