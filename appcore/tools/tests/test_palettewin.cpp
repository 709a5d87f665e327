// The colour palette tool driven as a user drives it: sliders dragged, the
// colour dialog answered, the tool box clicked; palettes checked against
// numpy and against the files written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool_test.h"
#include "shell/palette.h"
#include "shell/tavo.h"
#include "image/imageview.h"
#include "image/pixels.h"
#include "tools/palettewin.h"
#include "runlib/Storage.h"
#include "vtest/vtest.h"

namespace {

using tooltest::CaptureDir;
using tooltest::DataDir;

using qtool::CPaletteWindow;

class PaletteTool : public tooltest::ToolTest<qtool::PaletteTool> {
 protected:
  CPaletteWindow* w = nullptr;
  std::string tmp;

  void SetUp() override {
    tooltest::ToolTest<qtool::PaletteTool>::SetUp();
    tmp = dir + "/palettes";
    ASSERT_EQ(system(("mkdir -p '" + tmp + "'").c_str()), 0);
    app->settings.Palette.PaletteFilePath[0] = 0;
  }
  void TearDown() override {
    if (app) app->settings.Palette.PaletteFilePath[0] = 0;
    tooltest::ToolTest<qtool::PaletteTool>::TearDown();
  }
  void OpenTool() {
    ASSERT_TRUE(vtest::ChooseMenuCommand(app, qtool::cmOpenTool + qtool::PaletteTool));
    vtest::PumpUntilIdle();
    w = dynamic_cast<CPaletteWindow*>(app->tools[qtool::PaletteTool]);
    ASSERT_NE(w, nullptr);
  }
  void Tool(uint32_t command) {
    vtool::TToolItem* it = w->box->FindCommand(command);
    ASSERT_NE(it, nullptr) << command;
    vtest::Click(w->box, it->rect.left + it->rect.width / 2, it->rect.top + it->rect.height / 2);
    vtest::PumpUntilIdle();
  }
  static int32_t SliderX(vcont::CSlider* s, int32_t value) {
    for (int32_t x = 0; x < s->rect.width; ++x)
      if (s->ValueAt(x, s->rect.height / 2) >= value) return x;
    return s->rect.width - 1;
  }
  void SetSlider(vcont::CSlider* s, int32_t value) {
    vtest::Drag(s, SliderX(s, s->GetValue()), s->rect.height / 2, SliderX(s, value), s->rect.height / 2);
    vtest::PumpUntilIdle();
  }
  qimg::CPaletteListElem* Current() { return static_cast<qimg::CPaletteListElem*>(app->palettes.active); }
  std::vector<std::string> Names() {
    std::vector<std::string> n;
    for (vlist::CListElem* e = app->palettes.first; e; e = e->next) n.push_back(static_cast<qimg::CPaletteListElem*>(e)->name);
    return n;
  }
};

TEST_F(PaletteTool, InterpolationEqualsNumpyAndTheImageTakesThePalette) {
  qimg::CPixels* image = app->CreatePixels(64, 48, 2);
  image->CalculateNewProperties();
  auto* iw = new qimg::CImageWindow;
  vcom::CRect r;
  r.Init(20, 20, 120, 100);
  iw->Init(r, image);
  app->Register(iw);
  iw->Show();
  iw->Select();
  vtest::PumpUntilIdle();
  OpenTool();
  EXPECT_STREQ(w->title, "Color Palette");
  EXPECT_EQ(vtest::LayoutReport(w), "");
  const size_t before = app->palettes.count;
  Tool(qtool::cmPaletteAdd);
  ASSERT_EQ(app->palettes.count, before + 1);
  qimg::CPaletteListElem* p = Current();
  ASSERT_STREQ(p->name, "new entry");
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(p->colors[i], i * 0x010101u);
  EXPECT_EQ(image->Palette, p);
  EXPECT_STREQ(app->settings.Palette.ActivePalette, "new entry");

  // The range from sliders crossed: the lower one above the upper one.
  SetSlider(w->upper, 40);
  SetSlider(w->lower, 200);
  uint32_t s, e;
  w->Range(&s, &e);
  ASSERT_LT(s, e);
  EXPECT_NEAR(double(s), 40, 3);
  EXPECT_NEAR(double(e), 200, 3);
  EXPECT_EQ(std::string(w->startField->text), std::to_string(s));
  EXPECT_EQ(std::string(w->endField->text), std::to_string(e));
  // Both wells from the colour dialog (0x00BBGGRR).
  vtest::QueueAnswer(6, 1, "0x1030F0");
  vtest::Click(w->startWell, 10, 10);
  vtest::PumpUntilIdle();
  vtest::QueueAnswer(6, 1, "0xE0C810");
  vtest::Click(w->endWell, 10, 10);
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->startWell->color, 0x1030F0u);
  EXPECT_EQ(w->endWell->color, 0xE0C810u);
  vtest::Click(w->interpolate, 8, 8);
  vtest::PumpUntilIdle();
  // numpy: each channel from + trunc(t * (to - from)), t = (i - s) / (e - s).
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "/usr/bin/python3 -c \"import numpy as np; s, e = %u, %u; a = np.array([0xF0, 0x30, 0x10]); "
                "b = np.array([0x10, 0xC8, 0xE0]); t = (np.arange(s, e + 1) - s) / (e - s); "
                "c = a + np.trunc(t[:, None] * (b - a)); print(' '.join(str(int(x[0]) << 16 | int(x[1]) << 8 | int(x[2])) for x in c))\"",
                s, e);
  FILE* f = popen(cmd, "r");
  std::vector<uint32_t> ref;
  unsigned v;
  while (f && std::fscanf(f, "%u", &v) == 1) ref.push_back(v);
  if (f) pclose(f);
  ASSERT_EQ(ref.size(), size_t(e - s + 1)) << "the reference needs /usr/bin/python3 with numpy";
  for (uint32_t i = s; i <= e; ++i) EXPECT_EQ(p->colors[i] & 0xFFFFFF, ref[i - s]) << i;
  EXPECT_EQ(p->colors[s - 1], (s - 1) * 0x010101u);  // outside the range nothing changes
  EXPECT_EQ(p->colors[e + 1], (e + 1) * 0x010101u);
  EXPECT_EQ(image->Palette, p);
  EXPECT_TRUE(vtest::CaptureWindow(w, (CaptureDir() + "/palette_window.png").c_str()));
}

TEST_F(PaletteTool, FilesSaveReloadAndFailSafely) {
  OpenTool();
  Tool(qtool::cmPaletteAdd);
  qimg::CPaletteListElem* p = Current();
  for (uint32_t i = 0; i < 256; ++i) p->colors[i] = (i * 7919u) & 0xFFFFFF;
  const std::vector<std::string> names = Names();
  std::vector<uint32_t> colors(p->colors, p->colors + 256);

  // Save as a new file, then open it again: the same palettes.
  const std::string path = tmp + "/mine.qpf";
  vtest::QueueAnswer(3, 1, path.c_str());
  Tool(qtool::cmPaletteSaveAs);
  EXPECT_STREQ(app->settings.Palette.PaletteFilePath, path.c_str());
  EXPECT_NE(std::string(w->title).find("mine.qpf"), std::string::npos) << w->title;
  Tool(qtool::cmPaletteRestore);
  EXPECT_EQ(app->settings.Palette.PaletteFilePath[0], 0);
  EXPECT_EQ(app->palettes.count, 12u);
  vtest::QueueAnswer(2, 1, path.c_str());
  Tool(qtool::cmPaletteOpen);
  EXPECT_EQ(Names(), names);
  auto* last = static_cast<qimg::CPaletteListElem*>(app->palettes.last);
  EXPECT_EQ(std::vector<uint32_t>(last->colors, last->colors + 256), colors);

  // A folder that cannot be written: the error is shown, path and title stay.
  const std::string title = w->title;
  vtest::QueueAnswer(3, 1, (tmp + "/missing/folder/x.qpf").c_str());
  vtest::QueueAnswer(1, 4);
  Tool(qtool::cmPaletteSaveAs);
  EXPECT_EQ(vtest::PendingAnswers(), 0u);
  EXPECT_STREQ(app->settings.Palette.PaletteFilePath, path.c_str());
  EXPECT_EQ(std::string(w->title), title);

  // A short file: appending it changes nothing; opening it falls back to the
  // built-in palettes and forgets the path.
  const std::string shortPath = tmp + "/short.qpf";
  const int fd = open(shortPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, appcore::PaletteMagic, appcore::PaletteMagicSize), ssize_t(appcore::PaletteMagicSize));
  ASSERT_EQ(write(fd, "half a record", 13), 13);
  close(fd);
  const size_t count = app->palettes.count;
  vtest::QueueAnswer(2, 1, shortPath.c_str());
  vtest::QueueAnswer(1, 4);
  Tool(qtool::cmPaletteAppend);
  EXPECT_EQ(app->palettes.count, count);
  vtest::QueueAnswer(2, 1, shortPath.c_str());
  vtest::QueueAnswer(1, 4);
  Tool(qtool::cmPaletteOpen);
  EXPECT_EQ(app->palettes.count, 12u);
  EXPECT_EQ(app->settings.Palette.PaletteFilePath[0], 0);
  vtest::ClearAnswers();
}

// Images outside the registry (the tools' private copies) keep painting with
// a palette that was deleted, opened over or restored: it is never freed
// under them.
TEST_F(PaletteTool, DeletedPalettesStayValidForImagesStillUsingThem) {
  OpenTool();
  Tool(qtool::cmPaletteAdd);
  qimg::CPaletteListElem* p = Current();
  for (uint32_t i = 0; i < 256; ++i) p->colors[i] = 0x00FF0000u | i;
  qimg::CPixels copy;  // a private copy, as the profile and gradient tools make
  copy.Init(16, 8, 2);
  static_cast<uint16_t*>(copy.Data)[0] = 65535;
  copy.CalculateNewProperties();
  copy.Palette = p;
  qimg::CPixels* registered = app->CreatePixels(8, 8, 2);
  Tool(qtool::cmPaletteDelete);
  EXPECT_FALSE(app->palettes.Find(p));
  EXPECT_EQ(registered->Palette, static_cast<qimg::CPaletteListElem*>(app->palettes.first));
  Tool(qtool::cmPaletteRestore);
  EXPECT_EQ(registered->Palette, static_cast<qimg::CPaletteListElem*>(app->palettes.first));
  // The copy still renders with the colours it had (the sanitizer watches).
  vimage::TBitmapInfoHeader* dib = copy.CreateDIB(FALSE, 0);
  ASSERT_NE(dib, nullptr);
  const auto* table = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(dib) + 40);
  EXPECT_EQ(table[255] & 0xFFFFFF, 0xFF00FFu);
  Storage::Free(reinterpret_cast<void**>(&dib));
  // Delete is refused when one palette is left.
  while (app->palettes.count > 1) Tool(qtool::cmPaletteDelete);
  Tool(qtool::cmPaletteDelete);
  EXPECT_EQ(app->palettes.count, 1u);
}

}  // namespace
