// Test helpers of the updater: Ed25519 pairs made on the spot, signed channel documents, the
// loopback update server as a child process, and a tar writer for crafted archives.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/base64.h"
#include "internal/base/json.h"
#include "internal/platform/updater/signing.h"
#include "tests/child.h"

namespace vantrell::platform::updater::testutil {

// A fresh key pair; the private half never leaves the test.
class TestKey {
 public:
  TestKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_keygen(ctx, &key), 1);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(key);
  }
  PublicKey Public() const {
    PublicKey out{};
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &len);
    return out;
  }
  std::string PublicText() const {
    PublicKey k = Public();
    return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
  }
  std::string Sign(std::string_view message) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(md);
    sig.resize(len);
    return sig;
  }

 private:
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> key_;
};

inline std::string Envelope(std::string_view payload, std::string_view signature) {
  base::json::Object o;
  o["payload"] = base::Base64Encode(payload);
  o["signature"] = base::Base64Encode(signature);
  return base::json::Write(o, base::json::Indent::kNone);
}

inline void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  ASSERT_TRUE(out.good()) << path;
}

// `vantrell-test-feed serve DIR --log DIR/requests.log ...` for the life of the object.
class FeedServer {
 public:
  FeedServer(const std::string& dir, std::vector<std::string> flags = {})
      : log_(dir + "/requests-" + std::to_string(NextId()) + ".log") {
    std::vector<std::string> argv = {VANTRELL_TEST_FEED, "serve", dir, "--log", log_};
    argv.insert(argv.end(), flags.begin(), flags.end());
    auto child = testing::Child::Start(argv);
    if (!child) {
      ADD_FAILURE() << child.error().Text();
      return;
    }
    child_.emplace(std::move(*child));
    auto line = child_->ReadLine(std::chrono::seconds(60));
    if (!line) {
      ADD_FAILURE() << "the test feed printed no port";
      return;
    }
    auto v = base::json::Parse(*line);
    if (!v || !v->is_object() || !v->as_object().contains("port")) {
      ADD_FAILURE() << "unexpected first line: " << *line;
      return;
    }
    port_ = static_cast<int>(v->as_object().at("port").to_number<int64_t>());
  }

  int port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The request heads received so far, one JSON object each.
  std::vector<base::json::Object> Requests() const {
    std::vector<base::json::Object> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      auto v = base::json::Parse(line);
      if (v && v->is_object()) out.push_back(v->as_object());
    }
    return out;
  }

 private:
  static int NextId() {
    static int id = 0;
    return ++id;
  }
  std::string log_;
  std::optional<testing::Child> child_;
  int port_ = 0;
};

inline std::string Header(const base::json::Object& request, std::string_view name) {
  const auto& headers = request.at("headers").as_object();
  auto* v = headers.if_contains(name);
  return v != nullptr ? std::string(v->as_string()) : std::string();
}

// A ustar writer for archives that GNU tar will not make (escaping names, hard links, FIFOs,
// impossible sizes). Sizes above the octal field's reach use the base-256 form.
class TarWriter {
 public:
  // `data_bytes` may be shorter than `size` (a header that claims more than follows).
  void Add(std::string_view name, char type, unsigned mode, std::string_view data = {},
           std::string_view link = {}, std::optional<int64_t> size = std::nullopt) {
    char h[512] = {0};
    if (!name.empty()) std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
    std::snprintf(h + 100, 8, "%07o", mode & 07777);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    int64_t sz = size.value_or(static_cast<int64_t>(data.size()));
    if (sz < 077777777777LL) {
      std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(sz));
    } else {
      h[124] = static_cast<char>(0x80);
      for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((sz >> (8 * i)) & 0xff);
    }
    std::snprintf(h + 136, 12, "%011o", 0);
    h[156] = type;
    if (!link.empty()) std::memcpy(h + 157, link.data(), std::min<size_t>(link.size(), 100));
    std::memcpy(h + 257,
                "ustar\0"
                "00",
                8);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    out_.append(h, 512);
    if (!data.empty()) out_.append(data);
    if (data.size() % 512 != 0) out_.append(512 - data.size() % 512, '\0');
  }
  // The archive with its end blocks, gzip-compressed.
  std::string Gzip() const {
    std::string tar = out_ + std::string(1024, '\0');
    z_stream zs{};
    deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, tar.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(tar.data());
    zs.avail_in = static_cast<uInt>(tar.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  }

 private:
  std::string out_;
};

}  // namespace vantrell::platform::updater::testutil
