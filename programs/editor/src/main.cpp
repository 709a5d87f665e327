// The stand-alone text editor: opens the file named by its first parameter.
#include "editor_window.h"
#include "views/vcore.h"
#include "views/view.h"

int main(int argc, char** argv) {
  vcore::SetApplicationName("editor");
  InitEditorModules();
  CEditor* w = BuildEditor(argc, argv);
  if (w) view::PBackground->Exec();
  view::PBackground->Done();
  return 0;
}
