// The stand-alone text editor: opens the file named by its first parameter.
#include "editor_window.h"
#include "views/view.h"

int main(int argc, char** argv) {
  InitEditorModules();
  CEditor* w = BuildEditor(argc, argv);
  if (w) view::PBackground->Exec();
  view::PBackground->Done();
  return 0;
}
