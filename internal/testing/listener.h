// A socket listening on 127.0.0.1 for tests that need a port that is taken, or one that was
// free a moment ago.
#pragma once

namespace vantrell::testing {

// Bound and listening on a port of the system's choice; closed when destroyed.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port that was free a moment ago, outside the range the system gives outgoing
// connections.
int FreeLoopbackPort();

}  // namespace vantrell::testing
