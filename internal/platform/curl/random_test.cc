// Seeded random inputs for the curl reader and writer: random texts never crash the reader
// and fail only with its four errors; a random request rendered and read back gives the same
// request.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/base/text.h"
#include "internal/platform/curl/parse.h"
#include "internal/platform/curl/render.h"

namespace vantrell::platform::curl {
namespace {

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[Below(from.size())];
  }
  std::string Bytes(size_t max) {
    std::string s(Below(max + 1), '\0');
    for (char& c : s) c = static_cast<char>(Below(256));
    return s;
  }
  std::string From(const std::vector<std::string>& pieces, size_t max) {
    std::string s;
    for (size_t n = Below(max + 1); n > 0; --n) s += Pick(pieces);
    return s;
  }

 private:
  std::mt19937 rng_;
};

// Pieces that mean something to the splitter or the option reader.
const std::vector<std::string> kCommandPieces = {"curl ",
                                                 "$ ",
                                                 " ",
                                                 "\t",
                                                 "\n",
                                                 "\\\n",
                                                 "\\",
                                                 "'",
                                                 "\"",
                                                 "$'",
                                                 "\\x",
                                                 "\\u",
                                                 "\\0",
                                                 "\\'",
                                                 "-",
                                                 "--",
                                                 "-X",
                                                 "-H",
                                                 "-d",
                                                 "-F",
                                                 "-G",
                                                 "-m",
                                                 "-b",
                                                 "-u",
                                                 "--json",
                                                 "--data-urlencode",
                                                 "--form-string",
                                                 "--url",
                                                 "=",
                                                 "@",
                                                 "<",
                                                 ":",
                                                 ";",
                                                 "&",
                                                 "?",
                                                 "#",
                                                 "a",
                                                 "ж",
                                                 "1",
                                                 "inf",
                                                 "http://h/p?q=1",
                                                 "-sSLk",
                                                 "-sd",
                                                 "\xff",
                                                 std::string(1, '\0'),
                                                 "{",
                                                 "}",
                                                 "%",
                                                 "%zz",
                                                 "+"};

TEST(CurlRandomTest, ReaderFailsOnlyWithItsOwnErrors) {
  Gen gen(20261216);
  for (int i = 0; i < 20000; ++i) {
    std::string command = (i % 2 == 0 ? "curl " : "") + gen.From(kCommandPieces, 24);
    if (i % 7 == 0) command += gen.Bytes(16);
    auto r = ParseCurl(command);
    if (r) {
      // Every import has a name within the limit and the default time limit or a positive one.
      EXPECT_LE(base::RuneCount(r->request.name), 128u) << command;
      EXPECT_GT(r->request.settings.timeout_ms, 0) << command;
      continue;
    }
    const base::Error& e = r.error();
    EXPECT_TRUE(base::Is(e, ErrNotCurl) || base::Is(e, ErrCurlMissingValue) ||
                base::Is(e, ErrCurlUnclosedQuote) || base::Is(e, ErrCurlNoURL))
        << command << ": " << e.Text();
  }
}

// Text that the reader keeps as it is in a header value: printable, no blank at either end.
std::string HeaderValue(Gen& gen) {
  static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "'", "\"", "\\", "$", "`",
                                                  "!", ":", ";", "=", "ж", "é",  "{",  "}", "%"};
  std::string v = gen.From(pieces, 12);
  return std::string(base::TrimSpace(v));
}

TEST(CurlRandomTest, RenderedRequestsReadBackUnchanged) {
  static const std::vector<std::string> methods = {"GET",  "post",  "PUT", "DELETE",
                                                   "HEAD", "PATCH", "x y", "OPTIONS"};
  static const std::vector<std::string> names = {"X-A", "X-Trace-Id", "Authorization", "Accept",
                                                 "X_b", "User-Agent", "Cookie"};
  static const std::vector<std::string> path = {"a", "/", "'", " ", "ж", "%20", "$", "\\", "\""};
  Gen gen(7);
  for (int i = 0; i < 3000; ++i) {
    RenderInput in;
    in.method = gen.Pick(methods);
    in.url = "http://h:1/" + gen.From(path, 10);
    // The content type keeps the body in text mode, so its bytes come back whole.
    in.headers.push_back({"Content-Type", "text/plain"});
    for (size_t n = gen.Below(5); n > 0; --n)
      in.headers.push_back({gen.Pick(names), HeaderValue(gen)});
    in.body = i % 3 == 0 ? "" : (i % 3 == 1 ? HeaderValue(gen) + "\n\t" : gen.Bytes(40));
    in.insecure = gen.Below(2) == 1;
    in.follow_redirects = gen.Below(2) == 1;
    in.seconds = static_cast<double>(gen.Below(100000)) / 1000;

    std::string command = Render(in);
    auto r = ParseCurl(command);
    ASSERT_TRUE(r.has_value()) << command << ": " << r.error().Text();
    const auto& got = r->request;
    EXPECT_EQ(got.method, base::ToUpper(in.method)) << command;
    EXPECT_EQ(got.url, in.url) << command;
    ASSERT_EQ(got.headers.size(), in.headers.size()) << command;
    for (size_t h = 0; h < in.headers.size(); ++h) {
      EXPECT_EQ(got.headers[h].key, in.headers[h].name) << command;
      EXPECT_EQ(got.headers[h].value, in.headers[h].value) << command;
    }
    EXPECT_EQ(got.body.mode, in.body.empty() ? "none" : "text") << command;
    // bash ends a $'…' text at a zero byte, and the reader does as bash does
    EXPECT_EQ(got.body.text, in.body.substr(0, in.body.find('\0'))) << command;
    EXPECT_EQ(got.settings.insecure_tls, in.insecure) << command;
    int64_t ms = static_cast<int64_t>(in.seconds * 1000 + 0.5);
    EXPECT_EQ(got.settings.timeout_ms, ms > 0 ? ms : 30000) << command;
    // the only warnings name what a shell cannot carry (a zero byte, bytes outside UTF-8)
    // and what the client sends otherwise (a method it lacks, an empty body's length)
    for (const std::string& w : r->warnings) {
      EXPECT_TRUE(w.starts_with("В строке $'…' есть нулевой байт") ||
                  w.starts_with("Тело содержит байты") || w.starts_with("Метод ") ||
                  w.starts_with("curl отправляет метод") ||
                  w.find("Content-Length: 0") != std::string::npos)
          << command << ": " << w;
    }

    // A command cut anywhere still fails only with the reader's own errors.
    std::string cut = command.substr(0, gen.Below(command.size() + 1));
    auto partial = ParseCurl(cut);
    if (!partial) {
      EXPECT_TRUE(base::Is(partial.error(), ErrNotCurl) ||
                  base::Is(partial.error(), ErrCurlMissingValue) ||
                  base::Is(partial.error(), ErrCurlUnclosedQuote) ||
                  base::Is(partial.error(), ErrCurlNoURL))
          << cut;
    }
  }
}

}  // namespace
}  // namespace vantrell::platform::curl
