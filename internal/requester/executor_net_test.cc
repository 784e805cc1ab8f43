// The executor against HTTP/2 (Node's http2 server over TLS) and against a name lookup that
// fails inside a private network namespace, where no resolver can be reached.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "internal/requester/executor.h"
#include "internal/testing/files.h"
#include "internal/testing/test_ca.h"

namespace vantrell::requester {
namespace {

using domain::apiclient::Request;

constexpr std::string_view kH2Server = R"js(
const http2 = require('http2');
const fs = require('fs');
const server = http2.createSecureServer(
    {key: fs.readFileSync(process.argv[2]), cert: fs.readFileSync(process.argv[3])},
    (req, res) => { res.setHeader('content-type', 'text/plain'); res.end('h2 ' + req.httpVersion); });
server.listen(0, '127.0.0.1', () => { console.log(server.address().port); });
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
)js";

// A child process with its standard input and output on pipes; ended when it goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = fdopen(out[0], "r");
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ != nullptr) fclose(stdout_);
  }
  // The first line of its output; empty when it ended first.
  std::string ReadLine() {
    char buf[256];
    if (stdout_ == nullptr || fgets(buf, sizeof buf, stdout_) == nullptr) return "";
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* stdout_ = nullptr;
};

Request Get(const std::string& url) {
  Request r;
  r.url = url;
  r.settings.timeout_ms = 10000;
  return r;
}

std::string FailureOf(const Result& r) {
  return r.exchange.failure ? r.exchange.failure->stage + ": " + r.exchange.failure->message : "";
}

TEST(ExecutorHttp2, NegotiatedOverTlsWhileTheRequestStaysHttp11) {
  vantrell::testing::TestCa ca;
  auto leaf = ca.issuer->ForNames(std::vector<std::string>{"127.0.0.1"});
  ASSERT_TRUE(leaf.has_value());
  vantrell::testing::TempDir dir("vt-h2");
  FILE* cert = fopen(dir.At("cert.pem").c_str(), "w");
  FILE* key = fopen(dir.At("key.pem").c_str(), "w");
  ASSERT_TRUE(cert != nullptr && key != nullptr);
  PEM_write_X509(cert, (*leaf)->Certificate());
  PEM_write_PrivateKey(key, (*leaf)->PrivateKey(), nullptr, nullptr, 0, nullptr, nullptr);
  fclose(cert);
  fclose(key);
  vantrell::testing::WriteAll(dir.At("server.js"), kH2Server);
  Child server({"node", dir.At("server.js"), dir.At("key.pem"), dir.At("cert.pem")});
  std::string port = server.ReadLine();
  ASSERT_FALSE(port.empty()) << "node did not start";
  const std::string url = "https://127.0.0.1:" + port + "/x";

  Executor e("Vantrell/0.9.0", 0);
  auto untrusted = e.Execute(base::Context::Background(), Get(url), {}, nullptr);
  ASSERT_TRUE(untrusted.has_value());
  EXPECT_TRUE(FailureOf(*untrusted).starts_with("request: сервер предъявил сертификат"))
      << FailureOf(*untrusted);

  Request insecure = Get(url);
  insecure.settings.insecure_tls = true;
  auto res = e.Execute(base::Context::Background(), insecure, {}, nullptr);
  ASSERT_TRUE(res.has_value());
  const auto& ex = res->exchange;
  ASSERT_EQ(ex.state, "completed") << FailureOf(*res);
  EXPECT_EQ(ex.request.proto, "HTTP/1.1");
  EXPECT_EQ(ex.response->proto, "HTTP/2.0");
  EXPECT_EQ(ex.response->body.inline_bytes, "h2 2.0");
  EXPECT_GT(ex.timing.tls.count(), 0);
  EXPECT_EQ(res->certificate_expires.Unix(),
            std::chrono::duration_cast<std::chrono::seconds>((*leaf)->NotAfter().time_since_epoch())
                .count());
}

TEST(ExecutorLookup, AnUnknownHostInsideAPrivateNetwork) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string text;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      text = "skip";
    } else {
      Executor e("Vantrell/0.9.0", 0);
      auto res =
          e.Execute(base::Context::Background(), Get("http://nonexistent.invalid/"), {}, nullptr);
      text = res ? FailureOf(*res) : res.error().Text();
    }
    ssize_t n = write(out[1], text.data(), text.size());
    _exit(n < 0 ? 1 : 0);
  }
  close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  if (got == "skip") GTEST_SKIP() << "network namespaces are not available here";
  EXPECT_EQ(got, "request: узел nonexistent.invalid не найден");
}

}  // namespace
}  // namespace vantrell::requester
