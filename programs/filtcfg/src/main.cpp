// The filter configuration program.
#include "filtcfg.h"
#include "views/vcore.h"
#include "views/view.h"

int main(int, char**) {
  vcore::SetApplicationName("filtcfg");
  filtcfg::InitModules();
  filtcfg::CZeltoFwCf* w = filtcfg::BuildMainWindow(1);
  // A null window skips the event loop, but the background object is still shut down afterwards.
  if (w) view::PBackground->Exec();
  view::PBackground->Done();
  return 0;
}
