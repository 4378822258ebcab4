// The 8 x 8 character bitmaps for codes 0 to 127, drawn for this project. Each glyph is eight
// rows of eight cells, 'X' set and '.' clear, leftmost cell the most significant bit. Control
// codes without a drawing here are blank.

#include <cstddef>

#include "terminal/video_memory.h"

namespace platform {

namespace {

// One drawing as it stands in the source. packFont() turns it into eight bytes while compiling, so
// this text form is there for reading and editing, and peek() works on the packed array.
struct Glyph {
  // Used as an index: the glyph's bytes start at code * 8 in the packed font, so it must lie in 0
  // to 127. A negative or higher code would index outside the array, which a compile-time
  // evaluation rejects.
  int code;
  // The eight groups and the seven blanks between them make 71 characters. Row r starts at r * 9,
  // so row 1 is at 9 and row 7 at 63, with its last cell at 70.
  const char* art;  // 8 groups of 8 cells, separated by one blank
};

// The order of the entries does not matter, because each one carries its own code, and gaps are
// allowed: 0x05 to 0x0F, for example, have no entry. If a code stood here twice, the later entry
// would overwrite all eight bytes of the earlier one. The last row takes the tails of letters such
// as g, p and y, and the underscore fills it from edge to edge, so that neighbouring underscores
// join into one line.
constexpr Glyph glyphs[] = {
    {0x01, ".XXXXXX. X......X X.X..X.X X......X X.XXXX.X X..XX..X .XXXXXX. ........"},
    {0x02, ".XXXXXX. XXXXXXXX XX.XX.XX XXXXXXXX XX....XX XXX..XXX .XXXXXX. ........"},
    {0x03, ".XX.XX.. XXXXXXX. XXXXXXX. XXXXXXX. .XXXXX.. ..XXX... ...X.... ........"},
    {0x04, "...X.... ..XXX... .XXXXX.. XXXXXXX. .XXXXX.. ..XXX... ...X.... ........"},
    {0x10, "X....... XXX..... XXXXX... XXXXXXX. XXXXX... XXX..... X....... ........"},
    {0x11, "......X. ....XXX. ..XXXXX. XXXXXXX. ..XXXXX. ....XXX. ......X. ........"},
    {0x18, "...XX... ..XXXX.. .XXXXXX. ...XX... ...XX... ...XX... ...XX... ........"},
    {0x19, "...XX... ...XX... ...XX... ...XX... .XXXXXX. ..XXXX.. ...XX... ........"},
    {0x1A, "........ ...XX... ....XX.. XXXXXXX. ....XX.. ...XX... ........ ........"},
    {0x1B, "........ ..XX.... .XX..... XXXXXXX. .XX..... ..XX.... ........ ........"},
    {0x1E, "........ ...X.... ..XXX... .XXXXX.. XXXXXXX. XXXXXXX. ........ ........"},
    {0x1F, "........ XXXXXXX. XXXXXXX. .XXXXX.. ..XXX... ...X.... ........ ........"},
    {' ', "........ ........ ........ ........ ........ ........ ........ ........"},
    {'!', "..XX.... ..XX.... ..XX.... ..XX.... ..XX.... ........ ..XX.... ........"},
    {'"', ".XX.XX.. .XX.XX.. .X..X... ........ ........ ........ ........ ........"},
    {'#', ".XX.XX.. .XX.XX.. XXXXXXX. .XX.XX.. XXXXXXX. .XX.XX.. .XX.XX.. ........"},
    {'$', "...XX... .XXXXX.. XX...... .XXXX... ....XX.. XXXXX... ...XX... ........"},
    {'%', "XX...XX. XX..XX.. ...XX... ..XX.... .XX..... XX..XX.. X...XX.. ........"},
    {'&', "..XXX... .XX.XX.. ..XXX... .XXX.XX. XX.XXX.. XX..XX.. .XXX.XX. ........"},
    {'\'', "..XX.... ..XX.... .XX..... ........ ........ ........ ........ ........"},
    {'(', "....XX.. ...XX... ..XX.... ..XX.... ..XX.... ...XX... ....XX.. ........"},
    {')', ".XX..... ..XX.... ...XX... ...XX... ...XX... ..XX.... .XX..... ........"},
    {'*', "........ .XX..XX. ..XXXX.. XXXXXXXX ..XXXX.. .XX..XX. ........ ........"},
    {'+', "........ ...XX... ...XX... .XXXXXX. ...XX... ...XX... ........ ........"},
    {',', "........ ........ ........ ........ ........ ...XX... ...XX... ..XX...."},
    {'-', "........ ........ ........ .XXXXXX. ........ ........ ........ ........"},
    {'.', "........ ........ ........ ........ ........ ...XX... ...XX... ........"},
    {'/', "......XX .....XX. ....XX.. ...XX... ..XX.... .XX..... XX...... ........"},
    {'0', ".XXXXX.. XX...XX. XX..XXX. XX.X.XX. XXX..XX. XX...XX. .XXXXX.. ........"},
    {'1', "...XX... ..XXX... .XXXX... ...XX... ...XX... ...XX... .XXXXXX. ........"},
    {'2', ".XXXXX.. XX...XX. .....XX. ...XXX.. .XXX.... XX...... XXXXXXX. ........"},
    {'3', ".XXXXX.. XX...XX. .....XX. ..XXXX.. .....XX. XX...XX. .XXXXX.. ........"},
    {'4', "....XXX. ...XXXX. ..XX.XX. .XX..XX. XXXXXXX. .....XX. .....XX. ........"},
    {'5', "XXXXXXX. XX...... XXXXXX.. .....XX. .....XX. XX...XX. .XXXXX.. ........"},
    {'6', "..XXXX.. .XX..... XX...... XXXXXX.. XX...XX. XX...XX. .XXXXX.. ........"},
    {'7', "XXXXXXX. .....XX. ....XX.. ...XX... ..XX.... ..XX.... ..XX.... ........"},
    {'8', ".XXXXX.. XX...XX. XX...XX. .XXXXX.. XX...XX. XX...XX. .XXXXX.. ........"},
    {'9', ".XXXXX.. XX...XX. XX...XX. .XXXXXX. .....XX. ....XX.. .XXXX... ........"},
    {':', "........ ...XX... ...XX... ........ ........ ...XX... ...XX... ........"},
    {';', "........ ...XX... ...XX... ........ ........ ...XX... ...XX... ..XX...."},
    {'<', "....XX.. ...XX... ..XX.... .XX..... ..XX.... ...XX... ....XX.. ........"},
    {'=', "........ ........ .XXXXXX. ........ .XXXXXX. ........ ........ ........"},
    {'>', ".XX..... ..XX.... ...XX... ....XX.. ...XX... ..XX.... .XX..... ........"},
    {'?', ".XXXXX.. XX...XX. ....XX.. ...XX... ...XX... ........ ...XX... ........"},
    {'@', ".XXXXX.. XX...XX. XX.XXXX. XX.XXXX. XX.XXX.. XX...... .XXXXX.. ........"},
    {'A', "..XXX... .XX.XX.. XX...XX. XX...XX. XXXXXXX. XX...XX. XX...XX. ........"},
    {'B', "XXXXXX.. XX...XX. XX...XX. XXXXXX.. XX...XX. XX...XX. XXXXXX.. ........"},
    {'C', ".XXXXX.. XX...XX. XX...... XX...... XX...... XX...XX. .XXXXX.. ........"},
    {'D', "XXXXX... XX..XX.. XX...XX. XX...XX. XX...XX. XX..XX.. XXXXX... ........"},
    {'E', "XXXXXXX. XX...... XX...... XXXXXX.. XX...... XX...... XXXXXXX. ........"},
    {'F', "XXXXXXX. XX...... XX...... XXXXXX.. XX...... XX...... XX...... ........"},
    {'G', ".XXXXX.. XX...XX. XX...... XX..XXX. XX...XX. XX...XX. .XXXXXX. ........"},
    {'H', "XX...XX. XX...XX. XX...XX. XXXXXXX. XX...XX. XX...XX. XX...XX. ........"},
    {'I', ".XXXXXX. ...XX... ...XX... ...XX... ...XX... ...XX... .XXXXXX. ........"},
    {'J', "....XXX. .....XX. .....XX. .....XX. XX...XX. XX...XX. .XXXXX.. ........"},
    {'K', "XX...XX. XX..XX.. XX.XX... XXXX.... XX.XX... XX..XX.. XX...XX. ........"},
    {'L', "XX...... XX...... XX...... XX...... XX...... XX...... XXXXXXX. ........"},
    {'M', "XX...XX. XXX.XXX. XXXXXXX. XX.X.XX. XX...XX. XX...XX. XX...XX. ........"},
    {'N', "XX...XX. XXX..XX. XXXX.XX. XX.XXXX. XX..XXX. XX...XX. XX...XX. ........"},
    {'O', ".XXXXX.. XX...XX. XX...XX. XX...XX. XX...XX. XX...XX. .XXXXX.. ........"},
    {'P', "XXXXXX.. XX...XX. XX...XX. XXXXXX.. XX...... XX...... XX...... ........"},
    {'Q', ".XXXXX.. XX...XX. XX...XX. XX...XX. XX.X.XX. XX..XX.. .XXX.XX. ........"},
    {'R', "XXXXXX.. XX...XX. XX...XX. XXXXXX.. XX.XX... XX..XX.. XX...XX. ........"},
    {'S', ".XXXXX.. XX...XX. XX...... .XXXXX.. .....XX. XX...XX. .XXXXX.. ........"},
    {'T', ".XXXXXX. ...XX... ...XX... ...XX... ...XX... ...XX... ...XX... ........"},
    {'U', "XX...XX. XX...XX. XX...XX. XX...XX. XX...XX. XX...XX. .XXXXX.. ........"},
    {'V', "XX...XX. XX...XX. XX...XX. XX...XX. .XX.XX.. ..XXX... ...X.... ........"},
    {'W', "XX...XX. XX...XX. XX...XX. XX.X.XX. XXXXXXX. XXX.XXX. XX...XX. ........"},
    {'X', "XX...XX. .XX.XX.. ..XXX... ..XXX... ..XXX... .XX.XX.. XX...XX. ........"},
    {'Y', ".XX..XX. .XX..XX. .XX..XX. ..XXXX.. ...XX... ...XX... ...XX... ........"},
    {'Z', "XXXXXXX. .....XX. ....XX.. ...XX... ..XX.... .XX..... XXXXXXX. ........"},
    {'[', ".XXXX... .XX..... .XX..... .XX..... .XX..... .XX..... .XXXX... ........"},
    {'\\', "XX...... .XX..... ..XX.... ...XX... ....XX.. .....XX. ......XX ........"},
    {']', ".XXXX... ...XX... ...XX... ...XX... ...XX... ...XX... .XXXX... ........"},
    {'^', "...X.... ..XXX... .XX.XX.. XX...XX. ........ ........ ........ ........"},
    {'_', "........ ........ ........ ........ ........ ........ ........ XXXXXXXX"},
    {'`', "..XX.... ..XX.... ...XX... ........ ........ ........ ........ ........"},
    {'a', "........ ........ .XXXX... ....XX.. .XXXXX.. XX..XX.. .XXX.XX. ........"},
    {'b', "XX...... XX...... XXXXXX.. XX...XX. XX...XX. XX...XX. XXXXXX.. ........"},
    {'c', "........ ........ .XXXXX.. XX...XX. XX...... XX...XX. .XXXXX.. ........"},
    {'d', ".....XX. .....XX. .XXXXXX. XX...XX. XX...XX. XX...XX. .XXXXXX. ........"},
    {'e', "........ ........ .XXXXX.. XX...XX. XXXXXXX. XX...... .XXXXX.. ........"},
    {'f', "..XXXX.. .XX..XX. .XX..... XXXXX... .XX..... .XX..... .XX..... ........"},
    {'g', "........ ........ .XXXXXX. XX...XX. XX...XX. .XXXXXX. .....XX. XXXXXX.."},
    {'h', "XX...... XX...... XXXXXX.. XX...XX. XX...XX. XX...XX. XX...XX. ........"},
    {'i', "...XX... ........ ..XXX... ...XX... ...XX... ...XX... ..XXXX.. ........"},
    {'j', ".....XX. ........ ....XXX. .....XX. .....XX. .....XX. XX...XX. .XXXXX.."},
    {'k', "XX...... XX...... XX..XX.. XX.XX... XXXX.... XX.XX... XX..XX.. ........"},
    {'l', "..XXX... ...XX... ...XX... ...XX... ...XX... ...XX... ..XXXX.. ........"},
    {'m', "........ ........ XXX.XX.. XXXXXXX. XX.X.XX. XX.X.XX. XX...XX. ........"},
    {'n', "........ ........ XXXXXX.. XX...XX. XX...XX. XX...XX. XX...XX. ........"},
    {'o', "........ ........ .XXXXX.. XX...XX. XX...XX. XX...XX. .XXXXX.. ........"},
    {'p', "........ ........ XXXXXX.. XX...XX. XX...XX. XXXXXX.. XX...... XX......"},
    {'q', "........ ........ .XXXXXX. XX...XX. XX...XX. .XXXXXX. .....XX. .....XX."},
    {'r', "........ ........ XX.XXX.. XXX..XX. XX...... XX...... XX...... ........"},
    {'s', "........ ........ .XXXXXX. XX...... .XXXXX.. .....XX. XXXXXX.. ........"},
    {'t', "..XX.... ..XX.... XXXXXX.. ..XX.... ..XX.... ..XX.XX. ...XXX.. ........"},
    {'u', "........ ........ XX...XX. XX...XX. XX...XX. XX...XX. .XXXXXX. ........"},
    {'v', "........ ........ XX...XX. XX...XX. XX...XX. .XX.XX.. ..XXX... ........"},
    {'w', "........ ........ XX...XX. XX.X.XX. XX.X.XX. XXXXXXX. .XX.XX.. ........"},
    {'x', "........ ........ XX...XX. .XX.XX.. ..XXX... .XX.XX.. XX...XX. ........"},
    {'y', "........ ........ XX...XX. XX...XX. XX...XX. .XXXXXX. .....XX. XXXXXX.."},
    {'z', "........ ........ XXXXXXX. ....XX.. ..XXX... .XX..... XXXXXXX. ........"},
    {'{', "....XXX. ...XX... ...XX... .XXX.... ...XX... ...XX... ....XXX. ........"},
    {'|', "...XX... ...XX... ...XX... ...XX... ...XX... ...XX... ...XX... ........"},
    {'}', ".XXX.... ...XX... ...XX... ....XXX. ...XX... ...XX... .XXX.... ........"},
    {'~', ".XXX.XX. XX.XXX.. ........ ........ ........ ........ ........ ........"},
    {0x7F, "...X.... ..XXX... .XX.XX.. XX...XX. XX...XX. XX...XX. XXXXXXX. ........"},
};

// Being consteval, this runs only while compiling. A throw here is therefore not an exception at
// run time: reaching it means the call is no constant expression, and the build stops. A drawing
// with a wrong character or a row of the wrong width thus cannot get into the program.
consteval std::array<std::uint8_t, 128 * 8> packFont() {
  // The zeroes are the blank glyphs: the loops below write only the codes that have a table entry.
  std::array<std::uint8_t, 128 * 8> font{};
  for (const Glyph& glyph : glyphs) {
    for (int row = 0; row < 8; ++row) {
      // Starts at zero for each row, so '.' needs no action and only 'X' adds a bit.
      std::uint8_t bits = 0;
      for (int cell = 0; cell < 8; ++cell) {
        // The stride is 9, not 8, because of the blank after each group: row 2, cell 3 is
        // character 2 * 9 + 3 = 21.
        char c = glyph.art[row * 9 + cell];
        // Catches a short row as well as a wrong letter. If a row had only seven cells, its
        // separating blank would be read as cell 7 and fail here, and a string that ends early
        // fails on its terminating null.
        if (c != 'X' && c != '.') throw "font art: cells are X or .";
        // Cell 0 sets 0x80 and cell 7 sets 0x01. The top row of 'A', "..XXX...", has cells 2, 3
        // and 4 set: 0x20 | 0x10 | 0x08 = 0x38. The cast is needed because the operands are
        // promoted to int; the result fits in eight bits.
        if (c == 'X') bits = static_cast<std::uint8_t>(bits | (0x80 >> cell));
      }
      // Catches a row with too many cells: a ninth cell would stand where the blank belongs. Row 7
      // is left out since no group follows it; in a full drawing, index 7 * 9 + 8 = 71 is the
      // terminating null of the string.
      if (row < 7 && glyph.art[row * 9 + 8] != ' ') throw "font art: rows are 8 cells";
      // 'A' is 65, so its rows go to bytes 520 to 527. peek() depends on this layout: it subtracts
      // fontOffset and uses the rest directly as the index. The conversion to size_t comes before
      // the multiplication, so the whole index is computed unsigned.
      font[static_cast<std::size_t>(glyph.code) * 8 + row] = bits;
    }
  }
  return font;
}

}  // namespace

// constinit demands that the array is filled before any code runs, so even the constructor of
// another global object could read the full font. The extern declaration in the header gives this
// const object external linkage; without it, a const at namespace scope would be private to its
// source file. Type and size must match that declaration. The array holds 128 * 8 = 1024 bytes,
// and peek() takes its limit from size() instead of a number of its own.
constinit const std::array<std::uint8_t, 128 * 8> videoFont8x8 = packFont();

}  // namespace platform
