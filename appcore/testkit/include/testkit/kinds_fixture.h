// A main window of its own for each test, whose driver list names copies
// of the test rigs, with a recorder of the notices behind the window.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "testkit/main_window_fixture.h"
#include "devices/driverlist.h"
#include "testkit/devhost_fixture.h"

namespace devtest {

class CKindsTest : public apptest::MainWindowTest {
 protected:
  testsupport::CTempFolder folder{"tavo_kinds"};
  std::string lists = folder.Path();
  devtest::CRecorder* recorder = nullptr;
  std::vector<CRig> rigs;

  virtual std::string DriverList() { return ""; }
  // A copy of the plug-in; "name_b" makes a second copy of "name".
  CRig& Rig(const std::string& plugin) {
    CRig r;
    r.path = lists + "/" + plugin + "_copy.so";
    const std::string built = plugin.size() > 2 && plugin.compare(plugin.size() - 2, 2, "_b") == 0
                                  ? plugin.substr(0, plugin.size() - 2)
                                  : plugin;
    EXPECT_TRUE(devtest::CopyPlugin(built, r.path));
    r.m = LoadLibraryA(r.path.c_str());
    rigs.push_back(r);
    return rigs.back();
  }
  void SetUp() override {
    ASSERT_FALSE(lists.empty());
    rigs.reserve(8);
    std::ofstream(lists + "/tavo.ini") << DriverList();
    appcore::SetDriverListPath((lists + "/tavo.ini").c_str());
    apptest::MainWindowTest::SetUp();
    recorder = new devtest::CRecorder;
    view::PBackground->RegisterFirst(recorder);
  }
  void TearDown() override {
    apptest::MainWindowTest::TearDown();
    view::PBackground->Forget(recorder);
    delete recorder;
    for (CRig& r : rigs) FreeLibrary(r.m);
    appcore::SetDriverListPath(nullptr);
  }
};

}  // namespace devtest
