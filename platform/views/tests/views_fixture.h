// Small views and windows the framework tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "testsupport/testsupport.h"
#include "views/vcore.h"
#include "views/vgr.h"
#include "views/view.h"
#include "views/vwin.h"
#include "vtest/vtest.h"

// The application object and the framework, made once per test program.
struct TViewsApp {
  TViewsApp() {
    static int argc = 1;
    static char a0[] = "views_tests";
    static char* argv[] = {a0, nullptr};
    vtest::InitApp(&argc, argv);
  }
};

// Records what reaches it; paints a solid paper colour.
class CProbeView : public view::CView {
 public:
  std::vector<vcore::TEvent> events;
  uint32_t paper = 0x00C0C0C0;
  bool stopAll = false;
  int paints = 0;
  void ReceiveEvent(vcore::TEvent* e) override {
    events.push_back(*e);
    if (stopAll) StopEvent(e);
    view::CView::ReceiveEvent(e);
  }
  void PaintView(vgr::CDeviceContext* dc) override {
    ++paints;
    dc->SetGCPaperColor(paper);
    dc->Rectangle(0, 0, rect.width, rect.height);
  }
  uint32_t CountType(uint32_t type) const {
    uint32_t n = 0;
    for (const auto& e : events)
      if (e.type == type) ++n;
    return n;
  }
};

inline vcom::CRect R(int32_t l, int32_t t, int32_t w, int32_t h) {
  vcom::CRect r;
  r.Init(l, t, w, h);
  return r;
}

// A shown top-level window with one probe view filling the interior.
struct TWindowFixture {
  vwin::CWindow* win = nullptr;
  CProbeView* probe = nullptr;
  void Make(uint32_t style = vwin::wsCaption | vwin::wsCloseBox | vwin::wsSizeable,
            view::CMenuBar* menu = nullptr) {
    win = new vwin::CWindow();
    win->Init(R(40, 40, 320, 240), style, "Probe", menu);
    probe = new CProbeView();
    vcom::CRect in = win->GetInterior();
    probe->Init(R(0, 0, in.width, in.height));
    probe->align = view::alClient;
    win->Register(probe);
    view::PBackground->Register(win);
    win->Show();
    probe->Select();
    vtest::PumpUntilIdle();
  }
  void Drop() {
    if (win) win->Done();
    win = nullptr;
    delete probe;
    probe = nullptr;
    vtest::PumpUntilIdle(200);
  }
};

// A window captured as PNG into the tests' capture folder.
struct TCaptureFile {
  std::string png;
  // Every captured window also gets the layout check.
  bool Take(vwin::CWindow* w, const char* name) {
    EXPECT_EQ(vtest::LayoutReport(w), "") << name;
    png = testsupport::CaptureFile(name);
    return vtest::CaptureWindow(w, png.c_str());
  }
};
