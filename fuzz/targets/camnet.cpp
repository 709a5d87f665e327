// Replies of the Ethernet camera adapter: the input is what the adapter sends
// on a loopback connection, then closes; a transaction (the first two bytes
// pick the reply length, the third the command) ends with one outcome and
// never reads past what the reply announced, and the camera records of the
// reply decode.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "adapter.h"
#include "fuzz_target.h"

namespace {

// The listening end on 127.0.0.1, made once.
int Listener(sockaddr_in* address) {
  static sockaddr_in a{};
  static const int fd = [] {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return -1;
    return s;
  }();
  *address = a;
  return fd;
}

int FuzzCamnet(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 16)) return 0;
  const uint32_t replyLength = 20u + (uint32_t(data[0]) | uint32_t(data[1]) << 8) % 2048u;
  const uint32_t command = data[2] % 32u;
  data += 3;
  size -= 3;
  for (size_t i = 0; i + camnet::RecordSize <= size && i < 4 * camnet::RecordSize; i += camnet::RecordSize) {
    const camnet::TRecord r = camnet::DecodeRecord(data + i);
    tavo_fuzz::Check(r.description.size() <= 15 && r.serial.size() <= 15 && r.sensor.size() <= 15,
                     "camnet: record texts of at most 15 characters");
  }
  sockaddr_in address;
  const int listener = Listener(&address);
  if (listener < 0) return 0;
  camnet::CConnection c;
  if (!c.Connect(address, 1000)) return 0;
  const int peer = accept(listener, nullptr, nullptr);
  if (peer < 0) return 0;
  for (size_t done = 0; done < size;) {
    const ssize_t n = send(peer, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += size_t(n);
  }
  shutdown(peer, SHUT_WR);
  std::vector<uint8_t> reply;
  std::string text;
  const camnet::TOutcome o = camnet::Transaction(c, camnet::TTimeouts{200, 200, 200}, command, {}, replyLength,
                                                 &reply, &text);
  tavo_fuzz::Check(o != camnet::TOutcome::Ok || size >= replyLength, "camnet: a reply taken is all there");
  tavo_fuzz::Check((o == camnet::TOutcome::Transport) == !c.Established(),
                   "camnet: a transport failure, and only that, closes the connection");
  close(peer);
  return 0;
}

}  // namespace

TAVO_FUZZ_TARGET("camnet", FuzzCamnet)
