// The filter configuration program headless under vtest, on a registry store in
// a temporary folder: the colour table, the value format the drivers read,
// editing through the sheet, the camera list and saving.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "filtcfg.h"
#include "testsupport/testsupport.h"
#include "vtest/kit.h"
#include "vtest/vtest.h"
#include "views/vcore.h"
#include "win/registry.h"

using namespace filtcfg;

namespace {

// Stores the text with its terminating zero, hence strlen + 1. A failed ASSERT here leaves only
// this helper; the calling test goes on.
void SetStr(HKEY k, const char* name, const char* text) {
  ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), DWORD(strlen(text) + 1)), 0);
}

std::string GetStr(const char* sub, const char* name) {
  std::string path = FilterKey;
  if (sub && *sub) path += std::string("\\") + sub;
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != 0) return "<no key>";
  char buf[256] = "";
  DWORD size = sizeof buf, type = 0;
  LSTATUS r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return r == 0 ? std::string(buf) : "<none>";
}

bool KeyExists(const char* sub) {
  std::string path = std::string(FilterKey) + "\\" + sub;
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &k) != 0) return false;
  RegCloseKey(k);
  return true;
}

// The last message box began with these lines.
bool Said(const char* lines) { return std::string(vtest::LastDialogText()).rfind(lines, 0) == 0; }

// Rows and columns count from 1: column 1 is the name, 2 the colour, 3 the offset. 127 is the last
// index of t, and "<fails>" stands for a cell the sheet refuses, such as a row past the end.
std::string Cell(CFilterSheet* s, uint32_t row, uint32_t col) {
  char t[128];
  uint32_t a, c;
  if (!s->DS_ReadDataString(1, row, col, 127, t, &a, &c)) return "<fails>";
  return t;
}

class Filtcfg : public ::testing::Test {
 protected:
  // Must stay declared before dir, whose initialiser calls settings.Path(); members are
  // initialised in the order of declaration.
  testsupport::CPrivateSettings settings;
  std::string dir = settings.Path();
  CZeltoFwCf* w = nullptr;
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    // Static because InitApp gets their addresses, which then stay valid after SetUp returns.
    static int argc = 1;
    static char a0[] = "filtcfg_tests";
    static char* argv[] = {a0, nullptr};
    vcore::SetApplicationName("filtcfg");
    vtest::InitApp(&argc, argv);
    InitModules();
    // A window closed by an earlier test may have ended the main loop.
    view::PBackground->quitting = 0;
    // An answer left queued by an earlier test would otherwise be taken by this test's first
    // message box.
    vtest::ClearAnswers();
  }
  void TearDown() override {
    if (w) Close();
  }
  // A test that wants stored filters calls Seed first, since the cameras are already loaded when
  // this returns.
  void Start() {
    w = BuildMainWindow(1);
    ASSERT_NE(w, nullptr);
    vtest::PumpUntilIdle();
    EXPECT_EQ(vtest::LayoutReport(w), "");
  }
  void Close() {
    // With modified still set, closing would ask its question. Clearing w at the end keeps
    // TearDown from closing the window a second time.
    w->modified = 0;
    w->Close();
    vtest::PumpUntilIdle();
    w = nullptr;
  }
  static void Seed() {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, FilterKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    // The blanks around the colour are dropped on reading, so a save writes this back as
    // "Luminance,LGray,-25".
    SetStr(k, "1", "Luminance, LGray ,-25");
    // 300 is no table colour and stays a number; "twelve" is no number and reads as offset 0.
    SetStr(k, "2", "Odd,300,twelve");
    SetStr(k, "4", "After the gap,Red,5");  // "3" is missing: never read
    const DWORD yes = 1;
    // Set for the default camera only. Camera 42 has no such value, and its check box must show as
    // off.
    ASSERT_EQ(RegSetValueExA(k, "MicrometerFilterOffset", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&yes), 4), 0);
    HKEY c;
    ASSERT_EQ(RegCreateKeyExA(k, "42", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr), 0);
    SetStr(c, "1", "Ha,lred,0");
    SetStr(c, "2", "");  // empty values are skipped
    SetStr(c, "3", "OIII,Cyan,12");
    RegCloseKey(c);
    // The name is not a decimal id, so this subkey must not turn up as a camera.
    ASSERT_EQ(RegCreateKeyExA(k, "Notes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr), 0);
    RegCloseKey(c);
    RegCloseKey(k);
  }
};

// Each table colour must be written as its name and read back from the lower-case form, as names
// are matched without regard to case.
TEST_F(Filtcfg, ColourNamesAndNumbers) {
  const char* written[16] = {"Black", "Blue",  "Green", "Cyan",   "Red",    "Magenta",  "Yellow",  "LGray",
                             "DGray", "LBlue", "LGreen", "LCyan", "LRed",  "LMagenta", "LYellow", "White"};
  const uint32_t values[16] = {0x000000, 0x7F0000, 0x007F00, 0x7F7F00, 0x00007F, 0x7F007F, 0x007F7F, 0xBFBFBF,
                               0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) {
    char t[16];
    ColorText(values[i], 15, t);
    EXPECT_STREQ(t, written[i]);
    std::string lower = written[i];
    for (char& c : lower) c = char(tolower(c));
    EXPECT_EQ(ReadColor(lower.c_str()), values[i]) << lower;
  }
  // Numbers may have blanks around them: 8355711 is 0x7F7F7F, the grey named DGray. An unknown
  // name, a negative number and empty text all read as black.
  struct {
    const char* text;
    uint32_t value;
  } reads[] = {{"300", 300}, {" 8355711 ", 0x7F7F7F}, {"Purple", 0}, {"-5", 0}, {"", 0}};
  for (auto& r : reads) EXPECT_EQ(ReadColor(r.text), r.value) << r.text;
  char t[16];
  ColorText(300, 15, t);
  EXPECT_STREQ(t, "300");
}

TEST_F(Filtcfg, LoadsWhatTheDriversReadAndSavesItBack) {
  Seed();
  Start();
  // The default camera and 42; "Notes" is not counted.
  ASSERT_EQ(w->cameras.count, 2u);
  CFilterSheet* s = w->sheet;
  ASSERT_EQ(s->DS_ReadRowsCount(1), 2u);  // the gap at "3" ends the list
  EXPECT_EQ(Cell(s, 1, 1), "Luminance");
  EXPECT_EQ(Cell(s, 1, 2), "LGray");
  EXPECT_EQ(Cell(s, 1, 3), "-25");
  EXPECT_EQ(Cell(s, 2, 2), "300");
  EXPECT_EQ(Cell(s, 2, 3), "0");
  EXPECT_EQ(Cell(s, 3, 1), "<fails>");
  EXPECT_TRUE(w->check->GetCheck());
  // The camera line shows its filters.
  w->cameraList->SetSelected(2);
  w->ShowCamera(w->CameraAt(2));
  // These are the values "1" and "3" of camera 42. The empty "2" is skipped without ending the
  // list, whereas a missing number ends it.
  EXPECT_EQ(s->DS_ReadRowsCount(1), 2u);
  EXPECT_EQ(Cell(s, 1, 2), "LRed");
  EXPECT_FALSE(w->check->GetCheck());

  // Answers are queued before the command because the boxes open while it is handled, and they are
  // taken in this order.
  vtest::QueueAnswer(1, 6);  // save? Yes
  vtest::QueueAnswer(1, 4);  // saved: OK
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1002));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(Said("Please note if there is any running program with a Zelto camera"));
  EXPECT_EQ(GetStr("", "1"), "Luminance,LGray,-25");
  EXPECT_EQ(GetStr("", "2"), "Odd,300,0");
  EXPECT_EQ(GetStr("", "3"), "<none>");
  // Value "4" lay behind the gap and was never loaded, so rewriting the whole key drops it.
  EXPECT_EQ(GetStr("", "4"), "<none>");
  EXPECT_EQ(GetStr("42", "1"), "Ha,LRed,0");
  // Saving numbers the filters afresh from 1: with the empty value gone, the former "3" becomes
  // "2".
  EXPECT_EQ(GetStr("42", "2"), "OIII,Cyan,12");
  EXPECT_FALSE(KeyExists("Notes"));
  // Saving does not write the "Window" subkey; it appears only once the window has been closed, as
  // checked below.
  EXPECT_FALSE(KeyExists("Window"));
  Close();
  EXPECT_TRUE(KeyExists("Window"));
}

TEST_F(Filtcfg, EditingThroughTheSheetMarksModifiedAndRefusesCommas) {
  Start();
  // Nothing was seeded, so the default camera's list is empty and the new filter is row 1.
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1005));  // Add filter
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w->modified);
  CFilterSheet* s = w->sheet;
  ASSERT_EQ(s->DS_ReadRowsCount(1), 1u);
  // Reset so that the later check proves that the cell edit, and not Add filter, marks the change.
  w->modified = 0;
  vcom::CRect r;
  s->GetCellRect(1, 1, &r);
  vtest::Click(s, r.left + 5, r.top + r.height / 2);
  vtest::PumpUntilIdle();
  ASSERT_NE(s->cellEditor, nullptr);
  EXPECT_EQ(vtest::LayoutReport(w), "");
  // The comma separates the fields of a stored value, so the name editor must swallow it: typing
  // "R,ed" leaves "Red". Only the capital R is sent with Shift.
  for (const char* p = "R,ed"; *p; ++p) vtest::KeyToFocus(uint32_t(toupper(*p)), *p == 'R' ? vcore::kShift : 0, uint8_t(*p));
  vtest::Key(s->cellEditor, 0x0D, 0, 0x0D);  // Enter goes on to the next cell
  vtest::PumpUntilIdle();
  EXPECT_EQ(Cell(s, 1, 1), "Red");
  EXPECT_EQ(Cell(s, 1, 2), "Black");
  EXPECT_TRUE(w->modified);
  // Closes the editor that Enter opened in the colour cell. The argument 0 means the value is
  // kept, not cancelled, as the offset edit below relies on.
  s->HideCellEditor(0);
  // The offset editor takes the typed number.
  s->ShowCellEditor(1, 3);
  ASSERT_NE(s->cellEditor, nullptr);
  auto* box = dynamic_cast<vcont::CIntegerCountBox*>(s->cellEditor);
  ASSERT_NE(box, nullptr);
  box->SetValue(-25);
  s->HideCellEditor(0);
  EXPECT_EQ(Cell(s, 1, 3), "-25");
  const char* keep = getenv("TAVO_CAPTURE_DIR");
  EXPECT_TRUE(vtest::CaptureWindow(w, ((keep ? std::string(keep) : dir) + "/filtcfg_window.png").c_str()));
}

TEST_F(Filtcfg, AddCameraDialogRefusesAListedIdAndDeletingTheLastLineSelectsTheNewLast) {
  Start();
  // The dialog is driven while it runs: type the id, press OK.
  struct TDriver : view::CEventHandler {
    uint32_t id = 0;
    uint64_t value = 0;
    std::string layout;
    void ReceiveEvent(vcore::TEvent* e) override {
      if (e->type != vcore::evTimer) return;
      vwin::CWindow* d = vtest::FindWindowByTitle("Add Camera");
      // The dialog may not be up at this tick; returning with the timer still registered tries
      // again at the next one.
      if (!d) return;
      // Dropped before the dialog is touched, so that no further tick types or clicks a second
      // time.
      view::ForgetTimer(this);
      layout = vtest::LayoutReport(d);
      // The cast rests on the title alone: no other window may be called "Add Camera" while the
      // driver runs.
      auto* dlg = static_cast<CAddCameraDialog*>(d);
      vtest::TypeOver(dlg->number->edit, std::to_string(id), 0, 0);
      value = dlg->number->GetValue();
      vtest::Click(dlg->okButton, 5, 5);
    }
  } driver;
  for (uint32_t id : {7u, 9u, 7u}) {
    driver.id = id;
    // Registered before the command is sent, since the driver has to act while the dialog is open.
    view::RegisterTimer(&driver, 20);
    ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1003));
    vtest::PumpUntilIdle();
    view::ForgetTimer(&driver);
    EXPECT_EQ(driver.layout, "");
  }
  ASSERT_EQ(w->cameras.count, 3u);  // <default>, 7, 9: the second 7 only selected its line
  EXPECT_EQ(w->cameraList->GetSelected(), 2u);
  EXPECT_EQ(w->shown->id, 7u);
  w->cameraList->SetSelected(3);
  w->ShowCamera(w->CameraAt(3));
  vtest::QueueAnswer(1, 6);
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1004));
  vtest::PumpUntilIdle();
  ASSERT_EQ(w->cameras.count, 2u);
  EXPECT_EQ(w->cameraList->GetSelected(), 2u);
  ASSERT_NE(w->shown, nullptr);
  EXPECT_EQ(w->shown->id, 7u);
  // The default camera stays.
  w->cameraList->SetSelected(1);
  // For the default camera there is no question, only a refusal to be closed with OK.
  vtest::QueueAnswer(1, 4);
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1004));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(Said("Cannot delete\n<default> camera"));
  EXPECT_EQ(w->cameras.count, 2u);
  driver.Done();
}

TEST_F(Filtcfg, AFailedSaveIsReportedStaysModifiedAndChangesNothing) {
  Seed();
  Start();
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1005));
  vtest::PumpUntilIdle();
  ASSERT_TRUE(w->modified);
  // The store's folder turns into a file: nothing can be written there.
  const std::string tavo = dir + "/TAVO";
  // The folder is set aside whole and an empty file takes its name, so the store can neither write
  // into it nor create it again.
  ASSERT_EQ(rename(tavo.c_str(), (tavo + ".keep").c_str()), 0);
  { std::ofstream blocker(tavo); }
  WinRegistrySetConfigFolder(dir.c_str());
  // The first answer agrees to the save, the second closes the error box.
  vtest::QueueAnswer(1, 6);
  vtest::QueueAnswer(1, 4);
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1002));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(Said("The configuration could not be saved:"));
  // The flag must survive the failure, or the window would later close without asking about the
  // unsaved filter.
  EXPECT_TRUE(w->modified);
  // The blocking file has to go first, because a folder cannot be renamed onto an existing file.
  ASSERT_EQ(unlink(tavo.c_str()), 0);
  ASSERT_EQ(rename((tavo + ".keep").c_str(), tavo.c_str()), 0);
  WinRegistrySetConfigFolder(dir.c_str());
  // A save that got through would have written "Odd,300,0" and removed "Notes", so the old text
  // proves that the key was left alone.
  EXPECT_EQ(GetStr("", "2"), "Odd,300,twelve");
  EXPECT_TRUE(KeyExists("Notes"));
}

TEST_F(Filtcfg, ReloadAsksFirstAndBringsTheStoredFiltersBack) {
  Seed();
  Start();
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1007));  // Delete filter (row 1)
  vtest::PumpUntilIdle();
  // The filter is gone from the list in memory only; the registry still holds both, which is what
  // the reload brings back.
  ASSERT_EQ(w->sheet->DS_ReadRowsCount(1), 1u);
  vtest::QueueAnswer(1, 7);  // No: the change stays
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1001));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(Said("Reloading configuration discards all changes"));
  EXPECT_EQ(w->sheet->DS_ReadRowsCount(1), 1u);
  vtest::QueueAnswer(1, 6);
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1001));
  vtest::PumpUntilIdle();
  EXPECT_EQ(w->sheet->DS_ReadRowsCount(1), 2u);
  EXPECT_FALSE(w->modified);
  // The About box names the program and its version.
  vtest::QueueAnswer(1, 4);
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1010));
  vtest::PumpUntilIdle();
  // Only the beginning is compared, so a new version number does not break the test.
  EXPECT_TRUE(Said("Zelto Camera Filter Configuration\nVersion: "));
}

TEST_F(Filtcfg, MovingAtTheEndsChangesNothingButMarksModified) {
  Seed();
  Start();
  CFilterSheet* s = w->sheet;
  ASSERT_TRUE(s->SelCellNumber(1, 1));
  // Move up on the first row: the order stays, yet the change flag is set.
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1008));
  vtest::PumpUntilIdle();
  EXPECT_TRUE(w->modified);
  EXPECT_EQ(Cell(s, 1, 1), "Luminance");
  // Move down swaps rows 1 and 2, and the selection goes with the moved filter to row 2.
  ASSERT_TRUE(vtest::ChooseMenuCommand(w, 1009));
  vtest::PumpUntilIdle();
  EXPECT_EQ(Cell(s, 1, 1), "Odd");
  EXPECT_EQ(Cell(s, 2, 1), "Luminance");
  EXPECT_EQ(s->selRow, 2u);
  // Closing with changes asks; No keeps the window.
  vtest::QueueAnswer(1, 7);
  // Goes through the real close question, which the fixture's Close avoids by clearing modified.
  // The window stays open here and TearDown closes it.
  vtest::CloseBox(w);
  vtest::PumpUntilIdle();
  EXPECT_TRUE(Said("Do you want to close the Configuration tool"));
  EXPECT_TRUE(vtest::IsShown(w));
}

}  // namespace
