// The 30 textures of the texture table, painted procedurally. Each image is sized by its row's
// texel density so that patterns come out at a sensible size in metres; tiling images repeat
// without seams. Mission colours stay far apart: red, yellow, pink and green cargo, the board.
#include <cmath>
#include <cstdio>

#include "assetgen.h"
#include "foundation/mathtypes.h"

namespace {

// Paints pictures in memory from noise, sine patterns and simple shapes, and saves them as JPEGs.
// The entries table pairs a file name with a painter; makeTextures walks it, calls the painter for
// a finished Canvas and writes that before going on. Painters work in layers, so the order of
// their calls decides what covers what. Patterns join at the image edges where their period
// divides the canvas size, so a change of size, cell or stripe width has to keep that relation.
// Random choices use fixed seeds, and the painters share no changing state.
const float PI = 3.14159265f;

Canvas noisy(int w, int h, Rgb base, int period, float amount, uint32_t seed) {
  Canvas c(w, h, base);
  c.grain(period, amount, seed);
  return c;
}

// Raised panel seams every `cell` pixels: a dark groove with a light edge below it.
void seams(Canvas& c, int cell, float depth) {
  for (int y = 0; y < c.height; y++)
    for (int x = 0; x < c.width; x++) {
      // Grooves fall on pixel 0 of each cell and light edges on pixel 1. The groove is tested
      // first, so it wins where the two cross. When cell divides the canvas, the next copy's
      // groove closes the last cell.
      int mx = x % cell, my = y % cell;
      if (mx == 0 || my == 0) c.at(x, y) = scale(c.at(x, y), 1.0f - depth);
      else if (mx == 1 || my == 1) c.at(x, y) = scale(c.at(x, y), 1.0f + depth * 0.5f);
    }
}

void rivets(Canvas& c, int cell, Rgb colour) {
  // Starting half a cell in keeps the heads off the seams: with cell 32 they sit at 16, 48 and so
  // on. The darker disc goes first and slightly lower, so its rim shows as a shadow.
  for (int y = cell / 2; y < c.height; y += cell)
    for (int x = cell / 2; x < c.width; x += cell) {
      c.disc(x + 0.5f, y + 1.0f, 2.5f, scale(colour, 0.6f), 0.8f);
      c.disc(x - 0.3f, y - 0.3f, 2.0f, colour);
    }
}

Canvas steelPanel(Rgb base, uint32_t seed) {
  Canvas c = noisy(256, 256, base, 8, 0.12f, seed);
  seams(c, 128, 0.35f);
  rivets(c, 32, mix(base, rgb(0xFFFFFF), 0.3f));
  return c;
}

Canvas paint(Rgb base, uint32_t seed) {
  Canvas c = noisy(256, 256, base, 4, 0.08f, seed);
  seams(c, 64, 0.25f);
  // A light sheen across the panel.
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      // x + y completes whole waves across 256 pixels in either direction, so the sheen of plus or
      // minus 6 per cent meets itself at the edges.
      float s = 0.06f * std::sin((x + y) * 2 * PI / 256);
      c.at(x, y) = scale(c.at(x, y), 1.0f + s);
    }
  return c;
}

Canvas ground(uint32_t seed) {
  Canvas c(256, 256, rgb(0x5A7A32));
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      // The third argument equals the noise units the image spans, 256 / 32 = 8 here and 256 / 64
      // = 4 for the dirt, so that the noise repeats at the edges.
      float n = tileFbm(x / 32.0f, y / 32.0f, 8, seed, 5);
      float dirt = tileFbm(x / 64.0f, y / 64.0f, 4, seed + 7, 3);
      Rgb grass = mix(rgb(0x3E6426), rgb(0x7EA046), n);
      // Dirt begins where its noise passes 0.55 and is complete at 0.8; a value of 0.65 blends in
      // 40 per cent.
      c.at(x, y) = mix(grass, rgb(0x7A6040), std::fmin(std::fmax((dirt - 0.55f) * 4, 0.0f), 1.0f));
    }
  return c;
}

Canvas asphalt(uint32_t seed) {
  Canvas c = noisy(256, 256, rgb(0x46464A), 32, 0.35f, seed);
  for (int i = 0; i < 900; i++) {
    int x = (int)(hash01(i, 1, seed) * 256), y = (int)(hash01(i, 2, seed) * 256);
    c.at(x, y) = mix(c.at(x, y), rgb(0x9A9A9A), 0.6f);
  }
  return c;
}

Canvas wheel() {
  Canvas c(128, 128, rgb(0x1A1A1A));
  c.grain(8, 0.3f, 11);
  // Tyre side with tread blocks round the rim, a grey hub with bolts.
  for (int k = 0; k < 24; k++) {
    float a = k * 2 * PI / 24;
    // Blocks sit 15 degrees apart and reach from radius 52 to 63, just inside the 64-pixel half
    // width. The rings and discs that follow work inwards over the dark base.
    c.line(64 + 52 * std::cos(a), 64 + 52 * std::sin(a), 64 + 63 * std::cos(a), 64 + 63 * std::sin(a), 4, rgb(0x303030));
  }
  c.ring(64, 64, 44, 48, rgb(0x2A2A2A));
  c.disc(64, 64, 30, rgb(0x8A8C90));
  c.ring(64, 64, 26, 30, rgb(0x5A5C60));
  for (int k = 0; k < 6; k++) {
    float a = k * 2 * PI / 6;
    c.disc(64 + 17 * std::cos(a), 64 + 17 * std::sin(a), 3, rgb(0x404040));
  }
  c.disc(64, 64, 7, rgb(0x606266));
  return c;
}

Canvas barrel(Rgb base, int size, uint32_t seed) {
  Canvas c = noisy(size, size, base, 4, 0.15f, seed);
  // Vertical staves and two dark hoops.
  int stave = size / 8;
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      // Half a sine wave per stave: 0.85 brightness at its edges and 1.0 in the middle, which
      // makes each board look rounded. A 256-pixel barrel has staves 32 wide.
      float s = 0.85f + 0.15f * std::sin((x % stave) * PI / stave);
      c.at(x, y) = scale(c.at(x, y), s);
    }
  // For size 256 a hoop is 21 pixels, so the upper one, centred on row 51, runs from 41 to 61.
  int hoop = size / 12;
  for (int band : {size / 5, size * 4 / 5}) c.rect(0, band - hoop / 2, size, band + hoop / 2, rgb(0x2A2A2A), 0.85f);
  return c;
}

Canvas brick() {
  Canvas c(128, 128, rgb(0xB8B0A0));
  const int bw = 32, bh = 16;
  for (int row = 0; row < 128 / bh; row++) {
    int offset = (row & 1) * bw / 2;
    // Odd rows shift by 16 pixels, so a brick is cut by the image edge. Column -1 draws its right
    // half and column 3 its left; col & 3 maps both to 3, giving the halves one colour. This
    // relies on rect clipping at the border.
    for (int col = -1; col < 128 / bw + 1; col++) {
      Rgb b = mix(rgb(0x9A3A22), rgb(0xB8583A), hash01(row, col & 3, 5));
      c.rect(col * bw + offset + 1, row * bh + 1, col * bw + offset + bw - 1, row * bh + bh - 1, b);
    }
  }
  c.grain(16, 0.25f, 6);
  return c;
}

Canvas head() {
  Canvas c(128, 128, rgb(0xE0B090));
  c.grain(4, 0.08f, 21);
  c.rect(0, 0, 128, 34, rgb(0x5A3A20));  // hair
  c.disc(44, 58, 7, rgb(0xFFFFFF));
  c.disc(84, 58, 7, rgb(0xFFFFFF));
  c.disc(45, 59, 3.5f, rgb(0x303A60));
  c.disc(85, 59, 3.5f, rgb(0x303A60));
  c.line(64, 62, 60, 80, 3, rgb(0xC08870));
  c.line(48, 96, 80, 96, 4, rgb(0xA04040));
  return c;
}

Canvas parkingLot() {
  Rgb white = rgb(0xF0F0E8), yellow = rgb(0xF0C820);
  Canvas big(512, 512, rgb(0x3C3C40));
  big.grain(32, 0.3f, 33);
  // A framed bay: a yellow border, white side lines and a large P.
  big.rect(0, 0, 512, 14, yellow);
  big.rect(0, 498, 512, 512, yellow);
  big.rect(0, 0, 14, 512, yellow);
  big.rect(498, 0, 512, 512, yellow);
  big.rect(40, 40, 52, 472, white);
  big.rect(460, 40, 472, 472, white);
  drawText(big, "P", 256, 256, 300, white);
  return big;
}

Canvas pcb() {
  Canvas c = noisy(256, 256, rgb(0x1E6A32), 8, 0.1f, 41);
  Rgb copper = rgb(0xC89A48);
  for (int i = 0; i < 40; i++) {
    float x = hash01(i, 1, 42) * 256, y = hash01(i, 2, 42) * 256, len = 30 + hash01(i, 3, 42) * 90;
    // Each trace leaves its pad either rightwards or downwards and is 30 to 120 pixels long. Chips
    // are drawn later and so cover the traces.
    bool horizontal = hash01(i, 4, 42) < 0.5f;
    c.line(x, y, horizontal ? x + len : x, horizontal ? y : y + len, 3, copper);
    c.disc(x, y, 4, copper);
  }
  for (int i = 0; i < 6; i++) {
    // Corners fall between 20 and 200, which leaves room for the 40 by 24 body and the 4-pixel
    // pins within 256.
    int x = 20 + (int)(hash01(i, 5, 43) * 180), y = 20 + (int)(hash01(i, 6, 43) * 180);
    c.rect(x, y, x + 40, y + 24, rgb(0x202020));
    for (int p = 0; p < 5; p++) {
      c.rect(x + 4 + p * 8, y - 4, x + 8 + p * 8, y, rgb(0xC0C0C0));
      c.rect(x + 4 + p * 8, y + 24, x + 8 + p * 8, y + 28, rgb(0xC0C0C0));
    }
  }
  return c;
}

Canvas roadClosed() {
  // Integer division by 48 numbers the diagonal bands and the even ones turn red. Rows 150 to 362
  // keep the base colour for the plate.
  Canvas c(512, 512, rgb(0xF4F4F0));
  // Diagonal red and white bands above and below a white plate with the words.
  for (int y = 0; y < 512; y++)
    for (int x = 0; x < 512; x++)
      if (((x + y) / 48) % 2 == 0 && (y < 150 || y > 362)) c.at(x, y) = rgb(0xD02020);
  c.rect(0, 150, 512, 160, rgb(0x202020));
  c.rect(0, 352, 512, 362, rgb(0x202020));
  drawText(c, "ROAD", 256, 212, 90, rgb(0xC01818));
  drawText(c, "CLOSED", 256, 306, 90, rgb(0xC01818));
  // Grain comes last so that it roughens the lettering and bands as well as the base.
  c.grain(8, 0.06f, 51);
  return c;
}

Canvas construction() {
  // An odd-sized sign: the image is one unit across as it is.
  Canvas c(173, 154, rgb(0xF4F4F0));
  float ax = 86.5f, ay = 8, bx = 6, by = 146, cx = 167, cy = 146;
  for (int y = 0; y < 154; y++)
    for (int x = 0; x < 173; x++) {
      float px = x + 0.5f, py = y + 0.5f;
      // The cross product's sign tells which side of an edge the pixel centre lies on. Equal signs
      // for the three edges mean inside, whichever way the corners are ordered; pixel (86, 80)
      // gives three negative values and turns red.
      auto side = [&](float x0, float y0, float x1, float y1) { return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0); };
      float s0 = side(ax, ay, bx, by), s1 = side(bx, by, cx, cy), s2 = side(cx, cy, ax, ay);
      if ((s0 <= 0 && s1 <= 0 && s2 <= 0) || (s0 >= 0 && s1 >= 0 && s2 >= 0)) c.at(x, y) = rgb(0xD02020);
    }
  // Yellow inner triangle with a digger's silhouette: a body, an arm and a wheel.
  for (int y = 30; y < 138; y++) {
    // The half width grows by 0.62 per row, so row 137 spans columns 20 to 152 and leaves a red
    // border outside it.
    float half = (y - 30) * 0.62f;
    c.rect((int)(86.5f - half), y, (int)(86.5f + half), y + 1, rgb(0xF2C81C));
  }
  c.rect(58, 104, 104, 120, rgb(0x202020));
  c.line(100, 106, 118, 78, 6, rgb(0x202020));
  c.line(118, 78, 128, 118, 5, rgb(0x202020));
  c.disc(68, 124, 7, rgb(0x202020));
  c.disc(94, 124, 7, rgb(0x202020));
  return c;
}

Canvas valley() {
  Canvas c(256, 256, rgb(0x88A8C8));
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      // The second coordinate is constant, so the noise depends on x alone and gives one ridge
      // height per column. Rows count downwards: a pixel is on the hill when y is greater. The
      // near ridge is tested first and hides the far one.
      float far = 120 + 40 * tileFbm(x / 64.0f, 0.5f, 4, 61, 4);
      float near = 170 + 50 * tileFbm(x / 32.0f, 3.5f, 8, 62, 4);
      Rgb sky = mix(rgb(0x9CC0E0), rgb(0xD8E4EC), y / 256.0f);
      if (y > near) c.at(x, y) = mix(rgb(0x4A6A2A), rgb(0x2E4A1C), (y - near) / 90.0f);
      else if (y > far) c.at(x, y) = mix(rgb(0x7890A0), rgb(0x5A7A60), (y - far) / 60.0f);
      else c.at(x, y) = sky;
    }
  return c;
}

Canvas wood() {
  Canvas c(128, 128, rgb(0xA87A48));
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      float n = tileFbm(x / 16.0f, y / 64.0f, 8, 71, 4);
      // Twelve light and dark cycles cross the width, and the noise shifts them by up to three
      // cycles to bend the grain. Its y coordinate changes four times more slowly than x, which
      // stretches the figure vertically.
      float rings = 0.5f + 0.5f * std::sin((x / 128.0f * 12 + n * 3) * 2 * PI);
      c.at(x, y) = mix(rgb(0x8A5A30), rgb(0xC8985C), rings * 0.7f + n * 0.3f);
    }
  return c;
}

Canvas block() {
  Canvas c = noisy(128, 128, rgb(0x9A9EA4), 8, 0.18f, 81);
  // Six nested one-pixel frames form a bevel, light at the top and left and dark at the bottom and
  // right, as if lit from the upper left.
  for (int i = 0; i < 6; i++) {
    c.rect(i, i, 128 - i, i + 1, rgb(0xFFFFFF), 0.25f);
    c.rect(i, 127 - i, 128 - i, 128 - i, rgb(0x000000), 0.25f);
    c.rect(i, i, i + 1, 128 - i, rgb(0xFFFFFF), 0.2f);
    c.rect(127 - i, i, 128 - i, 128 - i, rgb(0x000000), 0.2f);
  }
  return c;
}

Canvas flagstone() {
  Canvas c(256, 256, rgb(0x505050));
  const int cell = 64;
  for (int by = 0; by < 4; by++)
    for (int bx = 0; bx < 4; bx++) {
      Rgb s = mix(rgb(0x8A8478), rgb(0xA8A090), hash01(bx, by, 91));
      // The 3-pixel inset leaves 6-pixel joints between stones; at the image edge each copy
      // supplies half of the joint.
      c.rect(bx * cell + 3, by * cell + 3, bx * cell + cell - 3, by * cell + cell - 3, s);
    }
  c.grain(16, 0.25f, 92);
  return c;
}

Canvas diamondPlate() {
  Canvas c = noisy(128, 128, rgb(0x4A5A78), 8, 0.12f, 101);
  for (int y = 8; y < 128; y += 16)
    for (int x = 8; x < 128; x += 16) {
      // Neighbouring bars slant opposite ways, as on a chessboard. Eight bars per side is an even
      // count, so the alternation carries on into the next copy.
      bool flip = ((x / 16) + (y / 16)) & 1;
      c.line(x - 5.0f, y + (flip ? 5.0f : -5.0f), x + 5.0f, y + (flip ? -5.0f : 5.0f), 3, rgb(0x8A9AB8));
    }
  rivets(c, 64, rgb(0xB0B8C8));
  return c;
}

Canvas greenSpot() {
  Canvas c(64, 64, rgb(0x58D038));
  c.grain(4, 0.1f, 111);
  c.rect(0, 0, 64, 6, rgb(0xF0F0F0));
  c.rect(0, 58, 64, 64, rgb(0xF0F0F0));
  c.rect(0, 0, 6, 64, rgb(0xF0F0F0));
  c.rect(58, 0, 64, 64, rgb(0xF0F0F0));
  return c;
}

Canvas crate(Rgb base, uint32_t seed, bool tick) {
  Canvas c = noisy(128, 128, base, 8, 0.15f, seed);
  Rgb edge = scale(base, 0.6f);
  c.rect(0, 0, 128, 10, edge);
  c.rect(0, 118, 128, 128, edge);
  c.rect(0, 0, 10, 128, edge);
  c.rect(118, 0, 128, 128, edge);
  c.line(10, 10, 118, 118, 9, edge);
  // The tick is drawn over the diagonal brace, so it stays whole where they meet.
  if (tick) {
    c.line(30, 66, 54, 92, 12, rgb(0xFFFFFF));
    c.line(54, 92, 100, 36, 12, rgb(0xFFFFFF));
  }
  return c;
}

Canvas pink(bool broken) {
  Canvas c(256, 256, broken ? rgb(0xC05080) : rgb(0xF070B0));
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      // The diagonal wave is 64 pixels long and fits four times into 256, so the stripes continue
      // across the edges.
      float d = 0.5f + 0.5f * std::sin((x + y) * 2 * PI / 64);
      c.at(x, y) = mix(c.at(x, y), rgb(0xFFC0E0), d * 0.35f);
    }
  if (broken) {
    for (int i = 0; i < 14; i++) {
      // Spokes are spread evenly round the centre, then turned by up to one radian and given
      // lengths from 60 to 130, so the cracks look irregular but come out the same each run.
      float a = i * 2 * PI / 14 + hash01(i, 1, 121);
      float r = 60 + 70 * hash01(i, 2, 121);
      c.line(128, 128, 128 + r * std::cos(a), 128 + r * std::sin(a), 2, rgb(0x601030));
    }
    c.line(70, 130, 110, 170, 14, rgb(0xFFFFFF));
    c.line(110, 170, 190, 80, 14, rgb(0xFFFFFF));
  }
  return c;
}

Canvas machined(bool cylinder) {
  Canvas c(256, 256, rgb(0x808890));
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++) {
      // x spans 2 noise units and y spans 128, so features are drawn out 64 times along x and read
      // as brushing marks.
      float brushed = tileFbm(x / 128.0f, y / 2.0f, 2, 131, 3);
      // The cylinder gets one bright and one dark side from a single wave across its width, 1.0 at
      // x = 64 and 0.5 at x = 192; the cap gets patchy shading instead.
      float band = cylinder ? 0.75f + 0.25f * std::sin(x * 2 * PI / 256) : 0.7f + 0.3f * tileFbm(x / 32.0f, y / 32.0f, 8, 132, 3);
      c.at(x, y) = scale(mix(rgb(0x6A7078), rgb(0xC8D0D8), brushed), band);
    }
  if (cylinder)
    for (int y : {40, 216}) c.rect(0, y, 256, y + 8, rgb(0x404448));
  else
    c.ring(128, 128, 80, 90, rgb(0x404448));
  return c;
}

Canvas brass() {
  Canvas c(64, 64, rgb(0xB89038));
  c.grain(4, 0.2f, 141);
  c.ring(32, 32, 18, 24, rgb(0xE0C060));
  c.disc(32, 32, 10, rgb(0x806020));
  return c;
}

// Stripes are 32 pixels wide: x + y = 40 gives 1, which is odd and therefore dark. A yellow and
// dark pair takes 64 pixels, which divides 256.
Canvas hazard() {
  Canvas c(256, 256, rgb(0xF2C81C));
  for (int y = 0; y < 256; y++)
    for (int x = 0; x < 256; x++)
      if (((x + y) / 32) % 2 == 1) c.at(x, y) = rgb(0x1C1C1C);
  c.grain(8, 0.08f, 151);
  return c;
}

// The sky: a 4 x 3 cross of 256-pixel cells. Every texel is painted from the direction it
// shows, using the same corner turns as the sky box drawing, so the cells meet without seams
// whichever way each face ends up.
Rgb skyColour(const vec3& d) {
  // Expects a unit vector with y up. The angle from -PI to PI maps to 0 to 16, equal to the noise
  // period, so the hill line meets itself where atan2 jumps.
  float azimuth = std::atan2(d.x, d.z);
  float hill = 0.02f + 0.06f * tileFbm((azimuth + PI) / (2 * PI) * 16, 0.5f, 16, 161, 4);
  // The ground darkens downwards and reaches its final colour at d.y = -1/3.
  if (d.y < 0) return mix(rgb(0x5A6A3A), rgb(0x3A4A26), std::fmin(-d.y * 3, 1.0f));
  if (d.y < hill) return mix(rgb(0x607858), rgb(0x8098A0), d.y / hill);
  // The square root makes the colour change fastest near the horizon: d.y = 0.25 is already
  // halfway to the deep blue.
  float e = std::sqrt(d.y);
  Rgb sky = mix(rgb(0xC8D8E4), rgb(0x3868B0), e);
  // Clouds on a plane far above.
  float u = d.x / (d.y + 0.1f), v = d.z / (d.y + 0.1f);
  float n = tileFbm(u * 2 + 50, v * 2 + 50, 1024, 162, 5);
  // Cover starts at noise 0.52 and is full at 0.77; the second factor fades clouds out below d.y =
  // 0.2.
  float cloud = std::fmin(std::fmax((n - 0.52f) * 4, 0.0f), 1.0f) * std::fmin(d.y * 5, 1.0f);
  return mix(sky, rgb(0xF4F6F8), cloud * 0.85f);
}

Canvas skybox() {
  // Six of the twelve cells are painted; the others stay black.
  Canvas c(1024, 768, rgb(0x000000));
  // One side of the sky box: the two turns that bring the front quad into place, and its cell in
  // the cross.
  struct Face {
    vec3 turn1, turn2;
    int column, row;
  } faces[6] = {
      {vec3(0, 0, 0), vec3(0, 0, 0), 0, 1},
      {vec3(0, PI / 2, 0), vec3(0, 0, 0), 1, 1},
      {vec3(0, PI, 0), vec3(0, 0, 0), 2, 1},
      {vec3(0, 3 * PI / 2, 0), vec3(0, 0, 0), 3, 1},
      {vec3(-PI / 2, 0, 0), vec3(0, -3 * PI / 2, 0), 1, 0},
      {vec3(PI / 2, 0, 0), vec3(0, -3 * PI / 2, 0), 1, 2},
  };
  for (const Face& f : faces)
    for (int y = 0; y < 256; y++)
      for (int x = 0; x < 256; x++) {
        // The quad's corners run from u = 1 at x = +1000 to u = 0 at x = -1000, v = 0 at the top.
        float u = (x + 0.5f) / 256, v = (y + 0.5f) / 256;
        // Half-pixel offsets sample texel centres, so the first column lies at x = -996.1 rather
        // than on the shared edge.
        vec3 p(1000 * (2 * u - 1), 1000 * (1 - 2 * v), -1000);
        // The order matters because rotations do not commute: the top and bottom faces are tilted
        // about x first, then spun about y.
        p.rotateBy(f.turn1);
        p.rotateBy(f.turn2);
        c.at(f.column * 256 + x, f.row * 256 + y) = skyColour(p.normalized());
      }
  return c;
}

// make is a plain function pointer, so a lambda in the table must capture nothing; the ones there
// supply fixed arguments to painters that take parameters.
struct Entry {
  const char* name;
  Canvas (*make)();
};

const Entry entries[] = {
    {"segment1.jpg", [] { return steelPanel(rgb(0x9094A0), 1); }},
    {"ground2.jpg", [] { return ground(2); }},
    {"wheel.jpg", wheel},
    {"barrel0.jpg", [] { return barrel(rgb(0xC82818), 256, 3); }},
    {"brick0.jpg", brick},
    {"ground0.jpg", [] { return asphalt(5); }},
    {"head.jpg", head},
    {"parkinglot.jpg", parkingLot},
    {"pcb.jpg", pcb},
    {"concrete.jpg", [] { return noisy(256, 256, rgb(0xA8A8A4), 16, 0.3f, 9); }},
    {"road_closed.jpg", roadClosed},
    {"construction.jpg", construction},
    {"valley.jpg", valley},
    {"wood.jpg", wood},
    {"block.jpg", block},
    {"stone2.jpg", flagstone},
    {"strongsquarrel.jpg", diamondPlate},
    {"basket.jpg", greenSpot},
    {"intobasket.jpg", [] { return crate(rgb(0x38A030), 18, false); }},
    {"barrel2.jpg", [] { return barrel(rgb(0xE8C020), 128, 19); }},
    {"pink.jpg", [] { return pink(false); }},
    {"pinkok.jpg", [] { return pink(true); }},
    {"intobasketok.jpg", [] { return crate(rgb(0x40C838), 22, true); }},
    {"pneumatcap.jpg", [] { return machined(false); }},
    {"pneumatcylinder.jpg", [] { return machined(true); }},
    {"joint.jpg", brass},
    {"trigger.jpg", hazard},
    {"segment2.jpg", [] { return paint(rgb(0x2858B0), 27); }},
    {"segment3.jpg", [] { return paint(rgb(0xE07020), 28); }},
    {"skybox.jpg", skybox},
};

}  // namespace

// Stops at the first file that cannot be written, leaving earlier ones in place. Each canvas is
// released before the next is painted.
bool makeTextures(const std::string& dir) {
  for (const Entry& e : entries) {
    Canvas c = e.make();
    if (!writeJpeg(dir + "/" + e.name, c, 90)) {
      fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), e.name);
      return false;
    }
  }
  return true;
}
