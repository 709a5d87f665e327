/*
 * Initialises vcore, appcore and qmsg, in that order, on the first Init_ call only.
 */
#include <atomic>

#include "shell/qmsg.h"
#include "shell/tavo.h"
#include "catalog/catalog.h"
#include "views/vcore.h"

namespace qcat {

void Init_() {
  static std::atomic<uint32_t> count{0};
  if (count.fetch_add(1) >= 1) return;
  vcore::Init_();
  appcore::Init_();
  qmsg::Init_();
}

}  // namespace qcat
