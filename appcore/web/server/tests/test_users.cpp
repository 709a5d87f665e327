// The web users: hashed passwords, the users file, the migration of the old
// enciphered file, and files that must change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "basetools/vcrypt.h"
#include "server/rest.h"
#include "testsupport/testsupport.h"

namespace {

using namespace qhttpd;

class UsersFile : public testing::Test {
 protected:
  testsupport::CTempFolder folder{"tavo_users"};
  std::string dir, path;
  vlist_ex::CSynchronizedList list;
  uint32_t oldIterations = 0;

  void SetUp() override {
    dir = folder.Path();
    ASSERT_FALSE(dir.empty());
    path = dir + "/web_server_users.dat";
    list.Init(nullptr);
    oldIterations = SetPasswordIterations(1000);
  }
  void TearDown() override {
    Clear();
    list.Done();
    SetPasswordIterations(oldIterations);
  }
  void Clear() {
    list.Enter();
    list.DisposeList();
    list.Leave();
  }
  CUserListElem* Add(const char* login, const char* password, const char* full, uint32_t access,
                     uint32_t spare = 0) {
    auto* u = new CUserListElem;
    snprintf(u->loginName, sizeof u->loginName, "%s", login);
    snprintf(u->fullName, sizeof u->fullName, "%s", full);
    u->access = access;
    u->spare = spare;
    if (password) {
      EXPECT_TRUE(SetUserPassword(u, 127, password));
    }
    list.Append(u);
    return u;
  }
  CUserListElem* At(uint32_t i) {
    CUserListElem* u = nullptr;
    for (BOOLEAN more = list.GetFirst(&u); more; more = list.GetNext(&u))
      if (i-- == 0) return u;
    return nullptr;
  }
  static std::string Read(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void Write(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static mode_t ModeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // A file of the old layout: clear records enciphered under the old key.
  static std::string LegacyFile(const std::vector<std::array<std::string, 2>>& users, uint32_t access) {
    std::string block(users.size() * LegacyRecordSize, '\0');
    for (size_t i = 0; i < users.size(); ++i) {
      char* r = &block[i * LegacyRecordSize];
      memcpy(r, users[i][0].data(), users[i][0].size());
      memcpy(r + 64, users[i][1].data(), users[i][1].size());
      memcpy(r + 256, "Old Friend", 10);
      memcpy(r + 384, &access, 4);
    }
    const char key[] = "ZEB;QRT1;QRT2;QRT3;QRT4;QRT5;QRT6;QRT7;QRT8;QRT9;WYX";
    EXPECT_EQ(vcrypt::CBuffer(vcrypt::ctBlowfish, block.data(), uint32_t(block.size()), 52, key, 0, nullptr),
              vcrypt::stDone);
    return std::string(LegacyUserFileMagic, 32) + block;
  }
};

TEST_F(UsersFile, PasswordsAreHashedAndChecked) {
  CUserListElem* u = Add("ann", "secret1", "Ann", acView);
  EXPECT_TRUE(CheckUserPassword(u, 127, "secret1"));
  for (const char* wrong : {"SECRET1", "secret", "secret12", ""}) EXPECT_FALSE(CheckUserPassword(u, 127, wrong));
  const std::string p127(127, 'p'), p128(128, 'p');
  EXPECT_TRUE(SetUserPassword(u, 127, p127.c_str()));
  EXPECT_TRUE(CheckUserPassword(u, 127, p127.c_str()));
  const uint8_t before = u->hash[0];
  EXPECT_FALSE(SetUserPassword(u, 200, p128.c_str()));
  EXPECT_FALSE(SetUserPassword(u, 127, ""));
  EXPECT_EQ(u->hash[0], before) << "a refused password changed the old one";
  // Two users with one password share neither salt nor hash.
  CUserListElem* v = Add("bob", p127.c_str(), "Bob", acView);
  EXPECT_NE(memcmp(u->salt, v->salt, 16), 0);
  EXPECT_NE(memcmp(u->hash, v->hash, 32), 0);
  CUserListElem none;
  EXPECT_FALSE(CheckUserPassword(&none, 127, ""));
}

TEST_F(UsersFile, SavesOwnerOnlyAndLoadsBack) {
  Add("ann", "secret1", "Ann \"Deep Sky\" Observer", acView, 77);
  Add("bob", nullptr, "Bob", 7);
  Add(std::string(63, 'n').c_str(), "x", std::string(127, 'f').c_str(), acAdministration);
  Write(path, "old");
  chmod(path.c_str(), 0644);
  ASSERT_EQ(SaveUserFile(path.c_str(), &list), 0);
  EXPECT_EQ(ModeOf(path), 0600u);
  const std::string bytes = Read(path);
  ASSERT_EQ(bytes.size(), 32u + 3 * UserRecordSize);
  EXPECT_EQ(bytes.substr(0, 32), "TAVOWebServerUserListMagic v0002");
  EXPECT_EQ(bytes.find("secret1"), std::string::npos);

  Clear();
  ASSERT_EQ(LoadUserFile(path.c_str(), &list), ufLoaded);
  ASSERT_EQ(list.count, 3u);
  EXPECT_STREQ(At(0)->loginName, "ann");
  EXPECT_STREQ(At(0)->fullName, "Ann \"Deep Sky\" Observer");
  EXPECT_EQ(At(0)->access, uint32_t(acView));
  EXPECT_EQ(At(0)->spare, 77u);
  EXPECT_TRUE(CheckUserPassword(At(0), 127, "secret1"));
  EXPECT_FALSE(At(1)->hasPassword);
  EXPECT_EQ(At(1)->access, 7u);
  EXPECT_EQ(std::string(At(2)->loginName), std::string(63, 'n'));
  EXPECT_EQ(std::string(At(2)->fullName), std::string(127, 'f'));
  EXPECT_TRUE(CheckUserPassword(At(2), 127, "x"));
}

TEST_F(UsersFile, OldEncipheredFileMigratesOnce) {
  Write(path, LegacyFile({{"ann", "hunter2"}, {"eve", ""}}, acControl));
  ASSERT_EQ(LoadUserFile(path.c_str(), &list), ufLegacy);
  ASSERT_EQ(list.count, 2u);
  EXPECT_STREQ(At(0)->loginName, "ann");
  EXPECT_STREQ(At(0)->fullName, "Old Friend");
  EXPECT_EQ(At(0)->access, uint32_t(acControl));
  EXPECT_TRUE(CheckUserPassword(At(0), 127, "hunter2"));
  EXPECT_FALSE(At(1)->hasPassword) << "an empty password must not become a login by name";
  ASSERT_EQ(SaveUserFile(path.c_str(), &list), 0);
  const std::string bytes = Read(path);
  EXPECT_EQ(bytes.substr(0, 32), "TAVOWebServerUserListMagic v0002");
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
  Clear();
  EXPECT_EQ(LoadUserFile(path.c_str(), &list), ufLoaded);
  EXPECT_TRUE(CheckUserPassword(At(0), 127, "hunter2"));
}

TEST_F(UsersFile, BrokenFilesChangeNothing) {
  Add("keep", "pw", "Kept", acView);
  ASSERT_EQ(SaveUserFile(path.c_str(), &list), 0);
  const std::string good = Read(path);
  std::string badFlags = good;
  badFlags[32 + 204] = 2;
  std::string hugeCount = good;
  hugeCount[32 + 200] = char(0xFF), hugeCount[32 + 203] = char(0xFF);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated record", good.substr(0, good.size() - 1)},
      {"a record too many", good + std::string(UserRecordSize - 1, 'x')},
      {"oversized", std::string(UserFileMagic, 32) + std::string(size_t(MaxUsers + 1) * UserRecordSize, '\0')},
      {"wrong magic", "TAVOWebServerUserListMagic v0003" + good.substr(32)},
      {"unknown flags", badFlags},
      {"absurd iterations", hugeCount},
      {"short", "TAVOWeb"},
      {"old magic alone", std::string(LegacyUserFileMagic, 32)},
      {"old record cut", std::string(LegacyUserFileMagic, 32) + std::string(LegacyRecordSize + 1, 'x')},
  };
  for (const Case& c : cases) {
    Write(path, c.bytes);
    EXPECT_EQ(LoadUserFile(path.c_str(), &list), ufInvalid) << c.what;
    ASSERT_EQ(list.count, 1u) << c.what;
    EXPECT_STREQ(At(0)->loginName, "keep") << c.what;
  }
  unlink(path.c_str());
  EXPECT_EQ(LoadUserFile(path.c_str(), &list), ufMissing);
  EXPECT_EQ(list.count, 1u);
}

TEST_F(UsersFile, DeletingEveryUserStays) {
  Add("ann", "secret1", "Ann", acView);
  ASSERT_EQ(SaveUserFile(path.c_str(), &list), 0);
  Clear();
  ASSERT_EQ(SaveUserFile(path.c_str(), &list), 0);
  EXPECT_EQ(Read(path), "TAVOWebServerUserListMagic v0002");
  Add("ghost", "pw", "Ghost", acView);
  EXPECT_EQ(LoadUserFile(path.c_str(), &list), ufLoaded);
  EXPECT_EQ(list.count, 0u) << "the magic alone is an empty list";
}

TEST_F(UsersFile, FailedSaveIsReportedAndKeepsTheOldFile) {
  Add("ann", "secret1", "Ann", acView);
  EXPECT_NE(SaveUserFile((dir + "/missing/web_server_users.dat").c_str(), &list), 0);
  Write(path, "old");
  ASSERT_EQ(mkdir((dir + "/web_server_users.dat.d").c_str(), 0700), 0);
  EXPECT_NE(SaveUserFile((dir + "/web_server_users.dat.d").c_str(), &list), 0) << "a folder is no users file";
  EXPECT_EQ(Read(path), "old");
}

}  // namespace
