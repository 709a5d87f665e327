// A version-file server for the firmware-check tests, on 127.0.0.1 only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qdrvtest {

// The update server: python3's http.server on 127.0.0.1 serving files of the
// folder, logging each request's path, user agent and Connection header;
// while the folder holds a file "stall" it answers nothing (a minute at most).
class CUpdateServer {
 public:
  explicit CUpdateServer(const std::string& folder) : folder_(folder) {
    const std::string script = folder + "/server.py";
    std::ofstream(script) << R"(import http.server, os, sys, time
class H(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[2] + '/requests.log', 'a') as f:
            f.write('%s|%s|%s\n' % (self.path, self.headers.get('User-Agent'), self.headers.get('Connection')))
        end = time.time() + 60
        while os.path.exists(sys.argv[2] + '/stall') and time.time() < end:
            time.sleep(0.02)
        return super().do_GET()
    def log_message(self, *a): pass
s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a: H(*a, directory=sys.argv[2]))
s.daemon_threads = True
open(sys.argv[1], 'w').write(str(s.server_address[1]))
s.serve_forever()
)";
    const std::string portFile = folder + "/port";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("python3", "python3", script.c_str(), portFile.c_str(), folder.c_str(), (char*)nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200 && port_ == 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::ifstream(portFile) >> port_;
    }
  }
  ~CUpdateServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    std::ifstream in(folder_ + "/requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qdrvtest
