// The loopback update server of vantrell-test-feed: the files of one folder over HTTP/1.1 on
// 127.0.0.1, with switches for the faults a client must survive.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantrell::platform::updater::testfeed {

struct ServeOptions {
  std::string dir;
  std::string log;             // each request head as a JSON line
  std::optional<int64_t> cut;  // close after this many body bytes
  bool stall = false;          // with cut: keep the connection open, silent, instead
  bool no_length = false;      // no Content-Length: the body ends with the connection
  bool ignore_range = false;   // answer Range requests with the whole file
  int64_t range_shift = 0;     // a 206 that starts this many bytes early
  int status = 0;              // answer everything with this status
  std::map<std::string, std::string> redirects;  // path -> Location of a 302
  int64_t rate = 0;                              // body bytes a second; 0 for no limit
};

// Listens on 127.0.0.1 port 0, prints {"port":P} on standard output and serves until killed.
int Serve(const ServeOptions& options);

}  // namespace vantrell::platform::updater::testfeed
