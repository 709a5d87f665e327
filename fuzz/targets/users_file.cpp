// The web users file: what loads formats to a file that loads to the same
// bytes again; nothing else is taken.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_target.h"
#include "server/rest.h"

namespace {

std::string Format(vlist::CList* users) {
  uint64_t size = 0;
  uint8_t* data = nullptr;
  qhttpd::FormatUserFile(users, &size, &data);
  std::string s(reinterpret_cast<char*>(data), size_t(size));
  free(data);
  return s;
}

int FuzzUsersFile(const uint8_t* data, size_t size) {
  // The old file's passwords are hashed while reading: cheaply here.
  qhttpd::SetPasswordIterations(1);
  vlist::CList users;
  const qhttpd::TUserFileStatus status = qhttpd::ParseUserFile(data, size, &users);
  if (status != qhttpd::ufLoaded && status != qhttpd::ufLegacy) {
    tavo_fuzz::Check(users.count == 0, "users file: nothing taken from a bad file");
    return 0;
  }
  tavo_fuzz::Check(users.count <= qhttpd::MaxUsers, "users file: at most the limit");
  const std::string once = Format(&users);
  vlist::CList again;
  tavo_fuzz::Check(qhttpd::ParseUserFile(once.data(), once.size(), &again) == qhttpd::ufLoaded,
                   "users file: what it wrote loads");
  tavo_fuzz::Check(Format(&again) == once, "users file: the same bytes twice");
  users.DisposeList();
  again.DisposeList();
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("users_file", FuzzUsersFile)
