// curl import and export against the real curl, over a table of command lines as people paste
// them (tests/data/curl_commands.txt). Each command is run by curl against a local server that
// records the raw bytes of every request, then imported and sent by the application; the two
// requests must agree, or the import's warnings must say that something was not carried over.
// Then each imported request is exported, the command run by curl, and compared with the
// application's own send of it, which the export must reproduce or warn about.
//
// Requests are compared by their request line, their header lines (names without regard to
// case, which HTTP gives them, and in name order, since the client writes its headers sorted)
// and their body, byte for byte. Left out are the headers each client adds of its own accord:
// curl's "Accept: */*", "User-Agent: curl/…" and "Expect", the client's "User-Agent:
// Vantrell/…", and Accept-Encoding on both sides; a multipart boundary is each client's own,
// so it is written "B" and the length counted again.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "internal/base/text.h"
#include "tests/harness_fixture.h"

namespace vantrell::testing {
namespace {

// A server on 127.0.0.1 that keeps the raw bytes of every request (head and body, the body
// read by its Content-Length or its chunks) and answers each with 200 "ok", closing the
// connection.
class RawRecorder {
 public:
  RawRecorder() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~RawRecorder() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  size_t Count() {
    std::lock_guard lock(mu_);
    return requests_.size();
  }
  // The requests that arrived after the first `from`.
  std::vector<std::string> Since(size_t from) {
    std::lock_guard lock(mu_);
    return {requests_.begin() + static_cast<long>(std::min(from, requests_.size())),
            requests_.end()};
  }

 private:
  void Loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      timeval tv{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string raw = ReadRequest(c);
      if (!raw.empty()) {
        std::lock_guard lock(mu_);
        requests_.push_back(raw);
      }
      constexpr std::string_view kAnswer =
          "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
      (void)!::write(c, kAnswer.data(), kAnswer.size());
      ::shutdown(c, SHUT_WR);
      char sink[256];
      while (::read(c, sink, sizeof sink) > 0) {
      }
      ::close(c);
    }
  }

  static bool ReadMore(int c, std::string& buf) {
    char tmp[16384];
    ssize_t n = ::read(c, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    return true;
  }

  static std::string ReadRequest(int c) {
    std::string buf;
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(c, buf)) return buf;
    }
    const std::string head = base::AsciiLower(buf.substr(0, end));
    size_t body_at = end + 4;
    if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      // Up to the last chunk and the empty line after it.
      while (buf.find("\r\n0\r\n\r\n", body_at - 2) == std::string::npos) {
        if (!ReadMore(c, buf)) break;
      }
      return buf;
    }
    size_t length = 0;
    if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }
    if (head.find("\r\nexpect: 100-continue") != std::string::npos) {
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)!::write(c, kContinue.data(), kContinue.size());
    }
    while (buf.size() < body_at + length) {
      if (!ReadMore(c, buf)) break;
    }
    return buf;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// The comparable form of a raw request (see the file comment).
std::string Comparable(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return "(no whole head)\n" + raw;
  std::string head = raw.substr(0, end);
  std::string body = raw.substr(end + 4);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos <= head.size();) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    lines.push_back(head.substr(pos, next - pos));
    pos = next + 2;
  }
  std::string boundary;
  std::vector<std::pair<std::string, std::string>> fields;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    std::string name = base::AsciiLower(lines[i].substr(0, colon));
    std::string value =
        colon == std::string::npos ? "" : std::string(base::TrimSpace(lines[i].substr(colon + 1)));
    if (name == "accept" && value == "*/*") continue;
    if (name == "user-agent" && (value.starts_with("curl/") || value.starts_with("Vantrell/"))) {
      continue;
    }
    if (name == "accept-encoding" || name == "expect") continue;
    if (name == "content-type" && value.starts_with("multipart/form-data; boundary=")) {
      boundary = value.substr(30);
      value = "multipart/form-data; boundary=B";
    }
    fields.emplace_back(std::move(name), std::move(value));
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!boundary.empty()) {
    for (size_t pos = body.find(boundary); pos != std::string::npos;
         pos = body.find(boundary, pos)) {
      body.replace(pos, boundary.size(), "B");
    }
    // The length follows the boundary's: it is compared as that of the body with "B".
    for (auto& [n, v] : fields) {
      if (n == "content-length") v = std::to_string(body.size());
    }
  }
  std::string out = lines[0] + "\n";
  for (const auto& [n, v] : fields) out += n + ": " + v + "\n";
  return out + "\n" + body;
}

// The commands of the table, continuation lines joined, comments and blank lines left out.
std::vector<std::string> Commands() {
  std::string text = ReadFile(VANTRELL_CURL_COMMANDS);
  std::vector<std::string> out;
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (current.empty() && (line.empty() || line.starts_with('#'))) continue;
    if (line.ends_with('\\')) {
      current += line + "\n";
      continue;
    }
    out.push_back(current + line);
    current.clear();
  }
  return out;
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

class CurlDifferentialTest : public HarnessIntegrationTest {
 protected:
  // Runs `command` with bash in `dir`; the one request it delivered, or "" when none came.
  std::string RunCurl(const std::string& command, const fs::path& dir) {
    const size_t before = recorder_.Count();
    auto ran = base::Run(base::Context::Background(),
                         {"env", "-u", "http_proxy", "-u", "HTTP_PROXY", "-u", "all_proxy", "-u",
                          "ALL_PROXY", "-u", "https_proxy", "-u", "HTTPS_PROXY", "bash", "-c",
                          "cd " + dir.string() + " && " + command + " -s -o /dev/null"});
    EXPECT_TRUE(ran) << command;
    std::vector<std::string> got = recorder_.Since(before);
    return got.size() == 1 ? got[0] : "";
  }
  // Sends `request` with the application's client: what arrived, or "" when nothing did.
  std::string SendByClient(const json::Value& request) {
    const size_t before = recorder_.Count();
    Output out = Run({"call", bridge_, "ClientService.Send", "[" + Compact(request) + ", \"\"]"});
    std::vector<std::string> got = recorder_.Since(before);
    return out.code == 0 && got.size() == 1 ? got[0] : "";
  }

  RawRecorder recorder_;
};

TEST_F(CurlDifferentialTest, ImportAndExportSendWhatCurlSends) {
  fs::create_directories(root_ / "home" / "Projects");
  Call("WorkspaceService.Create",
       "[" + Compact(json::Value((root_ / "home" / "Projects").string())) + ", \"Curl\"]");
  const fs::path files = root_ / "files";
  fs::create_directories(files);
  {
    std::FILE* f = std::fopen((files / "body.txt").c_str(), "wb");
    std::fputs("line one\nline two\n", f);
    std::fclose(f);
    f = std::fopen((files / "body.json").c_str(), "wb");
    std::fputs("{\"from\": \"file\"}", f);
    std::fclose(f);
    f = std::fopen((files / "photo.png").c_str(), "wb");
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    std::fclose(f);
  }
  const std::string hostport = "127.0.0.1:" + std::to_string(recorder_.port());
  const std::vector<std::string> commands = Commands();
  ASSERT_GE(commands.size(), 120u);

  int identical = 0, warned = 0, differing = 0;
  int export_identical = 0, export_warned = 0, export_differing = 0;
  for (const std::string& line : commands) {
    const std::string command =
        Replace(Replace(line, "$BASE", "http://" + hostport), "$HOSTPORT", hostport);
    SCOPED_TRACE(command);
    const std::string by_curl =
        RunCurl(command.starts_with("$ ") ? command.substr(2) : command, files);
    if (by_curl.empty()) {
      ADD_FAILURE() << "curl delivered no request";
      continue;
    }

    json::Value imported =
        Call("ClientService.ImportCurl", "[" + Compact(json::Value(command)) + "]");
    ASSERT_TRUE(imported.is_object());
    const json::Array& warnings = imported.at("warnings").as_array();
    const json::Value& request = imported.at("request");
    const std::string by_client = SendByClient(request);
    if (!by_client.empty() && Comparable(by_client) == Comparable(by_curl)) {
      ++identical;
    } else if (!warnings.empty()) {
      ++warned;
      std::string said;
      for (const auto& w : warnings) said += "\n  " + std::string(w.as_string());
      std::printf("warned: %s%s\n", line.c_str(), said.c_str());
    } else {
      ++differing;
      ADD_FAILURE() << "the import sends another request and says nothing\n-- curl:\n"
                    << Comparable(by_curl) << "\n-- client:\n"
                    << Comparable(by_client);
    }
    if (by_client.empty()) continue;  // nothing to export: the import said why

    Output exported =
        Run({"call", bridge_, "ClientService.CurlFromRequest", "[" + Compact(request) + ", \"\"]"});
    ASSERT_EQ(exported.code, 0) << exported.text;
    auto dto = json::Parse(exported.text);
    ASSERT_TRUE(dto && dto->is_object()) << exported.text;
    const std::string export_command(dto->at("command").as_string());
    const std::string by_export = RunCurl(export_command, files);
    if (!by_export.empty() && Comparable(by_export) == Comparable(by_client)) {
      ++export_identical;
    } else if (!dto->at("warnings").as_array().empty()) {
      ++export_warned;
    } else {
      ++export_differing;
      ADD_FAILURE() << "the exported command sends another request\n"
                    << export_command << "\n-- client:\n"
                    << Comparable(by_client) << "\n-- curl:\n"
                    << Comparable(by_export);
    }
  }
  const int total = static_cast<int>(commands.size());
  std::printf(
      "curl differential: %d commands; import: %d identical, %d warned, %d differing; "
      "export: %d identical, %d warned, %d differing\n",
      total, identical, warned, differing, export_identical, export_warned, export_differing);
  EXPECT_GE(identical * 10, total * 9);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(export_differing, 0);
}

}  // namespace
}  // namespace vantrell::testing
