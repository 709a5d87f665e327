/*
 * Run either prints the help and returns, or initialises the modules, calls Start and stays in the
 * event loop until the program ends. Start relies on those modules being ready. It creates the
 * shared icons and the background object only where they are still missing, so it can run again in
 * one process, and then makes a new application object and shows its window.
 */
#include "tavo_start.h"

#include <cstring>

#include "shell/icons.h"
#include "views/vcore.h"
#include "views/view.h"
#include "views/vwin.h"
#include "win/module.h"

namespace tavo {

bool IsHelpParam(const char* p) {
  static const char* const kHelp[] = {"?", "/?", "-?", "help", "/help", "-help"};
  if (!p) return false;
  for (const char* h : kHelp)
    if (!strcmp(p, h)) return true;
  return false;
}

void WriteHelp(FILE* out) {
  fprintf(out, "TAVO (%s)\n", appcore::ProductLongName);
  fputs("  /config:N   use \"tavoN.ini\" instead of default \"tavo.ini\" (N is a number 0 to 9)\n", out);
  fputs("  /clean      do not read \"tavo.ini\" configuration file (clean start)\n", out);
  fputs("  /volatile   do not save configuration to the \"tavo.ini\" file upon exit\n", out);
  fflush(out);
}

appcore::CTAVO* Start(int argc, const char* const* argv, int showCommand) {
  HMODULE module = GetModuleHandleA("appcore.dll");
  if (!appcore::wiconBigTAVO) appcore::wiconBigTAVO = vgr::InitResIconNumWD(module, appcore::TAVOIconId, 32, 32);
  if (!appcore::wiconSmallTAVO)
    appcore::wiconSmallTAVO = vgr::InitResIconNumWD(module, appcore::TAVOIconId, 16, 16);
  if (!view::PBackground) {
    auto* b = new view::CBackground;
    view::PBackground = b;
    b->Init();
  }
  auto* app = new appcore::CTAVO;
  // Set before Init, so that code running during Init can already reach the application through
  // this pointer.
  appcore::PTAVO = app;
  vcom::CRect r;
  r.Init(10, 10, 790, 560);
  app->Init(r, argc, argv);
  view::PBackground->Register(app);
  app->SetWinIcon(appcore::wiconBigTAVO, appcore::wiconSmallTAVO);
  if (app->settings.Main.Maximized) app->Maximize();
  // Comes after the saved Maximized setting, so an explicit show command has the last word;
  // ShowNormal leaves the saved state.
  if (showCommand == ShowMinimized || showCommand == ShowMinimize) app->Minimize();
  else if (showCommand == ShowMaximized) app->Maximize();
  view::PBackground->Select();
  view::PBackground->Show();
  return app;
}

int Run(int argc, const char* const* argv, int showCommand) {
  // The help needs none of the modules; starting them first would bring up
  // the window system, whose notes would mix with the help text.
  if (argc > 1 && IsHelpParam(argv[1])) {
    WriteHelp(stderr);
    return 0;
  }
  vcore::Init_();
  view::Init_();
  vwin::Init_();
  appcore::Init_();
  Start(argc, argv, showCommand);
  view::PBackground->Exec();
  view::PBackground->Done();
  return 0;
}

}  // namespace tavo
