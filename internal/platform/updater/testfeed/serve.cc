#include "internal/platform/updater/testfeed/serve.h"

#include <sys/stat.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "internal/base/http.h"
#include "internal/base/json.h"
#include "internal/base/path.h"

namespace vantrell::platform::updater::testfeed {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::mutex log_mu;

void LogHead(const ServeOptions& o, const http::request<http::string_body>& req) {
  if (o.log.empty()) return;
  base::json::Object headers;
  for (const auto& f : req) {
    std::string name(f.name_string());
    std::string value(f.value());
    if (auto* v = headers.if_contains(name)) {
      value = std::string(v->as_string()) + ", " + value;
    }
    headers[name] = value;
  }
  base::json::Object line;
  line["method"] = std::string(req.method_string());
  line["target"] = std::string(req.target());
  line["headers"] = std::move(headers);
  std::lock_guard lock(log_mu);
  std::ofstream out(o.log, std::ios::app);
  out << base::json::Write(line, base::json::Indent::kNone) << "\n";
}

std::string Head(int status, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string head = "HTTP/1.1 " + std::to_string(status);
  std::string_view reason = base::ReasonPhrase(status);
  if (!reason.empty()) head.append(" ").append(reason);
  head += "\r\n";
  for (const auto& [k, v] : fields) head += k + ": " + v + "\r\n";
  return head + "\r\n";
}

// Writes `data` at no more than `rate` bytes a second.
void WritePaced(tcp::socket& s, std::string_view data, int64_t rate) {
  if (rate <= 0) {
    asio::write(s, asio::buffer(data.data(), data.size()));
    return;
  }
  size_t step = std::max<int64_t>(1, rate / 10);
  for (size_t at = 0; at < data.size(); at += step) {
    size_t n = std::min(step, data.size() - at);
    asio::write(s, asio::buffer(data.data() + at, n));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Answers one request; false when the connection is to be closed.
bool Answer(const ServeOptions& o, tcp::socket& s, const http::request<http::string_body>& req) {
  std::string path = std::string(req.target());
  if (size_t q = path.find('?'); q != std::string::npos) path.resize(q);
  if (auto it = o.redirects.find(path); it != o.redirects.end()) {
    asio::write(s, asio::buffer(Head(302, {{"Location", it->second}, {"Content-Length", "0"}})));
    return true;
  }
  auto text_reply = [&](int status) {
    std::string body = std::to_string(status) + "\n";
    asio::write(s, asio::buffer(Head(status, {{"Content-Type", "text/plain"},
                                              {"Content-Length", std::to_string(body.size())}}) +
                                body));
    return true;
  };
  if (o.status != 0) return text_reply(o.status);
  auto decoded = boost::urls::parse_origin_form(path);
  if (!decoded) return text_reply(400);
  std::string rel = base::CleanPath(std::string("/") + std::string(decoded->path()));
  std::string file = o.dir + rel;
  struct stat st;
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return text_reply(404);
  int64_t size = st.st_size;

  int status = 200;
  int64_t start = 0;
  std::vector<std::pair<std::string, std::string>> fields = {
      {"Content-Type", "application/octet-stream"}};
  auto range = req.find(http::field::range);
  if (range != req.end() && !o.ignore_range) {
    std::string_view v = range->value();
    if (v.starts_with("bytes=") && v.ends_with("-")) {
      int64_t asked = std::stoll(std::string(v.substr(6, v.size() - 7)));
      if (asked >= size) return text_reply(416);
      status = 206;
      start = std::max<int64_t>(0, asked - o.range_shift);
      fields.emplace_back("Content-Range", "bytes " + std::to_string(asked) + "-" +
                                               std::to_string(size - 1) + "/" +
                                               std::to_string(size));
    }
  }
  int64_t length = size - start;
  if (o.no_length) {
    fields.emplace_back("Connection", "close");
  } else {
    fields.emplace_back("Content-Length", std::to_string(length));
  }
  asio::write(s, asio::buffer(Head(status, fields)));
  int64_t send = o.cut ? std::min(*o.cut, length) : length;
  std::ifstream in(file, std::ios::binary);
  in.seekg(start);
  std::string chunk(1 << 20, '\0');
  while (send > 0) {
    int64_t n = std::min<int64_t>(send, static_cast<int64_t>(chunk.size()));
    in.read(chunk.data(), n);
    WritePaced(s, std::string_view(chunk.data(), static_cast<size_t>(n)), o.rate);
    send -= n;
  }
  if (o.cut && o.stall) {
    // Silent from here: the connection stays open until the client gives up.
    beast::error_code ec;
    char byte;
    while (!ec) s.read_some(asio::buffer(&byte, 1), ec);
  }
  return !o.no_length && !o.cut;
}

void Connection(const ServeOptions& o, tcp::socket s) {
  beast::error_code ec;
  beast::flat_buffer buf;
  try {
    while (true) {
      http::request<http::string_body> req;
      http::read(s, buf, req, ec);
      if (ec) break;
      LogHead(o, req);
      if (!Answer(o, s, req)) break;
    }
  } catch (const std::exception&) {
    // the client went away
  }
  s.shutdown(tcp::socket::shutdown_both, ec);
  s.close(ec);
}

}  // namespace

int Serve(const ServeOptions& options) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::printf("{\"port\":%u}\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  while (true) {
    tcp::socket s(io);
    beast::error_code ec;
    acceptor.accept(s, ec);
    if (ec) continue;
    std::thread(Connection, std::cref(options), std::move(s)).detach();
  }
}

}  // namespace vantrell::platform::updater::testfeed
