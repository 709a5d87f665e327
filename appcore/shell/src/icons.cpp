#include "shell/icons.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "win/module.h"

namespace appcore {

#define ICON(id, name, label, group, style, tint) \
  vgr::TIcon* icon##name = nullptr;               \
  vgr::TIcon* gicon##name = nullptr;
#define ICONX(id, name, label, group, style, tint) vgr::TIcon* icon##name = nullptr;
#include "shell/icons_table.inc"
#undef ICON
#undef ICONX

vgr::TIcon* iconTAVO = nullptr;
vgr::TIcon* wiconSmallImage = nullptr;
vgr::TIcon* wiconBigImage = nullptr;
vgr::TIcon* wiconSmallSet = nullptr;
vgr::TIcon* wiconBigSet = nullptr;
vgr::TIcon* wiconSmallReport = nullptr;
vgr::TIcon* wiconBigReport = nullptr;
vgr::TIcon* wiconBigTAVO = nullptr;
vgr::TIcon* wiconSmallTAVO = nullptr;
uint32_t wcursorCross = 0;
uint32_t wcursorHand = 0;

namespace {

enum TStyle { tile, check, uncheck, mark };

struct TPicture {
  uint32_t id;
  const char* label;
  uint32_t group;
  TStyle style;
  uint32_t tint;  // 0xRRGGBB, 0: the group's colour
};

const TPicture kPictures[] = {
#define ICON(id, name, label, group, style, tint) {id, label, group, style, tint},
#define ICONX(id, name, label, group, style, tint) {id, label, group, style, tint},
#include "shell/icons_table.inc"
#undef ICON
#undef ICONX
};

const TIconInfo kList[] = {
#define ICON(id, name, label, group, style, tint) {id, #name, &icon##name, &gicon##name},
#define ICONX(id, name, label, group, style, tint) {id, #name, &icon##name, nullptr},
#include "shell/icons_table.inc"
#undef ICON
#undef ICONX
};
static_assert(sizeof kList / sizeof kList[0] == IconCount, "icon count");

// One colour per group of the list, in the list's order (0xRRGGBB).
const uint32_t kGroupColor[] = {
    0x3A6EA5,  // main window commands
    0x2E7D4F,  // tool windows
    0x8A5A2B,  // sound
    0x5A5F73,  // camera selection
    0x4F6D7A,  // camera information
    0x7A4FA0,  // image transforms
    0x9A6A10,  // header and palette entries
    0x2F7F8F,  // image sets, blink and combine
    0x606060,  // image list entries
    0x1F4E8C,  // astrometry
    0xA0452A,  // photometry
    0x3D6B3D,  // file lists
    0x8C2F5A,  // image math
    0x4B3F8F,  // network and light-curve classes
};

// A 3 x 5 pixel font, row by row from the top.
const char* Glyph(char c) {
  static const struct {
    char c;
    const char* rows;
  } kFont[] = {
      {'A', ".#.#.#####.##.#"}, {'B', "##.#.###.#.###."}, {'C', ".###..#..#...##"},
      {'D', "##.#.##.##.###."}, {'E', "####..##.#..###"}, {'F', "####..##.#..#.."},
      {'G', ".###..#.##.#.##"}, {'H', "#.##.#####.##.#"}, {'I', "###.#..#..#.###"},
      {'J', "..#..#..##.#.#."}, {'K', "#.##.###.#.##.#"}, {'L', "#..#..#..#..###"},
      {'M', "#.########.##.#"}, {'N', "##.#.##.##.##.#"}, {'O', ".#.#.##.##.#.#."},
      {'P', "##.#.###.#..#.."}, {'Q', ".#.#.##.###..##"}, {'R', "##.#.###.#.##.#"},
      {'S', ".###...#...###."}, {'T', "###.#..#..#..#."}, {'U', "#.##.##.##.####"},
      {'V', "#.##.##.##.#.#."}, {'W', "#.##.########.#"}, {'X', "#.##.#.#.#.##.#"},
      {'Y', "#.##.#.#..#..#."}, {'Z', "###..#.#.#..###"}, {'0', "####.##.##.####"},
      {'1', ".#.##..#..#.###"}, {'2', "##...#.#.#..###"}, {'3', "##...#.#...###."},
      {'4', "#.##.####..#..#"}, {'5', "####..##...###."}, {'6', ".###..####.####"},
      {'7', "###..#.#..#..#."}, {'8', "####.#####.####"}, {'9', "####.####..###."},
      {'+', "....#.###.#...."}, {'-', "......###......"},
  };
  for (const auto& g : kFont)
    if (g.c == c) return g.rows;
  return "...............";
}

class CCanvas {
 public:
  int32_t w, h;
  std::vector<uint32_t> px;  // 0xAARRGGBB
  CCanvas(int32_t width, int32_t height) : w(width), h(height), px(size_t(width) * height, 0) {}
  void Put(int32_t x, int32_t y, uint32_t argb) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = argb;
  }
  void Fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t argb) {
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) Put(x, y, argb);
  }
  // A filled rectangle with rounded corners of radius r and a one-pixel border.
  void Tile(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t r, uint32_t fill, uint32_t border) {
    auto inside = [&](int32_t x, int32_t y) {
      if (x < x0 || y < y0 || x >= x1 || y >= y1) return false;
      const int32_t dx = x < x0 + r ? x0 + r - x : (x >= x1 - r ? x - (x1 - r - 1) : 0);
      const int32_t dy = y < y0 + r ? y0 + r - y : (y >= y1 - r ? y - (y1 - r - 1) : 0);
      return dx * dx + dy * dy <= r * r + r;
    };
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x) {
        if (!inside(x, y)) continue;
        const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
        Put(x, y, edge ? border : fill);
      }
  }
  void Disc(double cx, double cy, double r, uint32_t fill, uint32_t border) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
        if (d <= r) Put(x, y, d > r - 1.0 ? border : fill);
      }
  }
  // The label centred, at twice the size when it is short enough.
  void Label(const char* text, uint32_t argb) {
    const int32_t n = int32_t(strlen(text));
    if (!n) return;
    int32_t s = n <= 2 && w >= 16 ? 2 : 1;
    const int32_t width = (4 * n - 1) * s, height = 5 * s;
    const int32_t x0 = (w - width) / 2, y0 = (h - height + 1) / 2;
    for (int32_t i = 0; i < n; ++i) {
      const char* g = Glyph(text[i]);
      for (int32_t row = 0; row < 5; ++row)
        for (int32_t col = 0; col < 3; ++col)
          if (g[row * 3 + col] == '#')
            Fill(x0 + (4 * i + col) * s, y0 + row * s, x0 + (4 * i + col + 1) * s, y0 + (row + 1) * s, argb);
    }
  }
};

uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }
uint32_t Darker(uint32_t rgb) {
  return 0xFF000000u | (((rgb >> 16 & 0xFF) * 3 / 5) << 16) | (((rgb >> 8 & 0xFF) * 3 / 5) << 8) |
         ((rgb & 0xFF) * 3 / 5);
}

CCanvas DrawPicture(const TPicture& p, int32_t size) {
  CCanvas c(size, size);
  const uint32_t color = p.tint ? p.tint : kGroupColor[p.group];
  switch (p.style) {
    case tile:
      c.Tile(0, 0, size, size, size / 6, Opaque(color), Darker(color));
      c.Label(p.label, 0xFFFFFFFFu);
      break;
    case check:
    case uncheck: {
      const int32_t m = size / 5;
      c.Tile(m, m, size - m, size - m, 1, 0xFFFFFFFFu, Darker(color));
      if (p.style == check) {
        // A tick in the colour.
        for (int32_t i = 0; i < size; ++i) {
          const double t = double(i) / size;
          const int32_t x = m + 2 + int32_t(t * (size - 2 * m - 4));
          const double y = t < 0.4 ? size / 2.0 + t * size * 0.5 : size / 2.0 + 0.2 * size - (t - 0.4) * size * 0.8;
          c.Fill(x, int32_t(y) - 1, x + 2, int32_t(y) + 1, Opaque(color));
        }
      }
      break;
    }
    case mark:
      c.Disc(size / 2.0, size / 2.0, p.label[0] ? size / 2.0 - 0.5 : size / 2.0 - 2.5, Opaque(color),
             Darker(color == 0xFFFFFF ? 0xA0A0A0 : color));
      c.Label(p.label, color == 0xFFFFFF || color == 0xB0B0B0 ? 0xFF000000u : 0xFFFFFFFFu);
      break;
  }
  return c;
}

// The program's picture: a star over the night sky in a ring.
CCanvas DrawTAVO(int32_t size) {
  CCanvas c(size, size);
  c.Disc(size / 2.0, size / 2.0, size / 2.0 - 0.5, 0xFF10204Au, 0xFF8FA8D8u);
  const double cx = size / 2.0, cy = size / 2.0, R = size * 0.36, r = size * 0.15;
  for (int32_t y = 0; y < size; ++y)
    for (int32_t x = 0; x < size; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      const double a = std::atan2(dy, dx) + M_PI / 2;
      const double k = std::fmod(std::fabs(a) * 5 / (2 * M_PI), 1.0);
      const double edge = r + (R - r) * std::fabs(1 - 2 * k);
      if (std::hypot(dx, dy) <= edge) c.Put(x, y, 0xFFFFD43Au);
    }
  return c;
}

// Image windows: a framed frame with stars; set windows: frames stacked.
CCanvas DrawWindowIcon(bool set, int32_t size) {
  CCanvas c(size, size);
  const int32_t s = size / 16;
  auto frame = [&](int32_t o) {
    c.Tile(o, o, size - (set ? 4 * s : 0) + o - (set ? 0 : 0), size - (set ? 4 * s : 0) + o, 0,
           0xFF101828u, 0xFFB0B8C8u);
    c.Put(o + 4 * s, o + 4 * s, 0xFFFFFFFFu);
    c.Fill(o + 7 * s, o + 6 * s, o + 8 * s + (s > 1), o + 7 * s + (s > 1), 0xFFFFFFFFu);
    c.Put(o + 5 * s, o + 9 * s, 0xFFE0E0A0u);
  };
  if (set) {
    frame(0);
    frame(2 * s);
    frame(4 * s);
  } else {
    frame(0);
  }
  return c;
}

struct TResources {
  std::vector<CCanvas> canvases;
  std::vector<vgr::TIconResource> table;
};

// A page with lines of text.
CCanvas DrawReportIcon(int32_t size) {
  CCanvas c(size, size);
  const int32_t s = size / 16;
  c.Tile(2 * s, 0, size - 2 * s, size, 0, 0xFFFFFFFFu, 0xFF606060u);
  for (int32_t y = 3 * s; y + s <= size - 2 * s; y += 3 * s)
    c.Fill(4 * s, y, size - 4 * s - (y % (6 * s) == 0 ? 2 * s : 0), y + s, 0xFF303848u);
  return c;
}

TResources& Resources() {
  static TResources r = [] {
    TResources res;
    res.canvases.reserve(IconCount * 2 + 7);
    auto add = [&](uint32_t id, CCanvas&& c) {
      res.canvases.push_back(std::move(c));
      const CCanvas& k = res.canvases.back();
      res.table.push_back({id, k.w, k.h, k.px.data(), nullptr, 0});
    };
    for (const TPicture& p : kPictures) {
      add(p.id, DrawPicture(p, 20));
      add(p.id, DrawPicture(p, 16));
    }
    add(TAVOIconId, DrawTAVO(48));
    add(ImageWindowIconId, DrawWindowIcon(false, 16));
    add(ImageWindowIconId, DrawWindowIcon(false, 32));
    add(SetWindowIconId, DrawWindowIcon(true, 16));
    add(SetWindowIconId, DrawWindowIcon(true, 32));
    add(ReportWindowIconId, DrawReportIcon(16));
    add(ReportWindowIconId, DrawReportIcon(32));
    return res;
  }();
  return r;
}

bool gLoaded = false;

}  // namespace

const TIconInfo* IconList(uint32_t* count) {
  if (count) *count = IconCount;
  return kList;
}

void LoadIcons() {
  if (gLoaded) return;
  gLoaded = true;
  static bool registered = false;
  if (!registered) {
    TResources& r = Resources();
    // The anchor names the module: any address inside this library.
    registered = vgr::RegisterIconResources(kList, r.table.data(), uint32_t(r.table.size()));
  }
  HMODULE module = GetModuleHandleA("appcore.dll");
  for (const TIconInfo& i : kList) {
    // The framework's loader picks the size (the largest picture, 20 x 20).
    *i.icon = vgr::InitResIconNum(module, i.id);
    if (i.grey) *i.grey = vgr::InitResGrayIconNum(module, i.id);
  }
  iconTAVO = vgr::InitResIconNumWD(module, TAVOIconId, 48, 48);
  wiconSmallImage = vgr::InitResIconNumWD(module, ImageWindowIconId, 16, 16);
  wiconBigImage = vgr::InitResIconNumWD(module, ImageWindowIconId, 32, 32);
  wiconSmallSet = vgr::InitResIconNumWD(module, SetWindowIconId, 16, 16);
  wiconBigSet = vgr::InitResIconNumWD(module, SetWindowIconId, 32, 32);
  wiconSmallReport = vgr::InitResIconNumWD(module, ReportWindowIconId, 16, 16);
  wiconBigReport = vgr::InitResIconNumWD(module, ReportWindowIconId, 32, 32);
  wcursorCross = 12;
  wcursorHand = 13;
}

void DoneIcons() {
  for (const TIconInfo& i : kList) {
    vgr::DoneIcon(*i.icon);
    *i.icon = nullptr;
    if (i.grey) {
      vgr::DoneIcon(*i.grey);
      *i.grey = nullptr;
    }
  }
  for (vgr::TIcon** p : {&iconTAVO, &wiconSmallImage, &wiconBigImage, &wiconSmallSet, &wiconBigSet, &wiconSmallReport,
                          &wiconBigReport}) {
    vgr::DoneIcon(*p);
    *p = nullptr;
  }
  wcursorCross = wcursorHand = 0;
  gLoaded = false;
}

}  // namespace appcore
