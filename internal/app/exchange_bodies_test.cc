#include "internal/app/exchange_bodies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "internal/app/runtime_fixture.h"
#include "internal/platform/capture/zlib_test_util.h"
#include "internal/platform/storage/bodyfiles/store.h"
#include "internal/testing/content_codings.h"

namespace vantrell::app {
namespace {

namespace traffic = domain::traffic;
using testing::Age;
using testing::Eventually;
using testing::Exists;
using ::testing::HasSubstr;
using testing::NewExchange;
using testing::WriteText;

TEST(AppExchangeBodies, BodyOfTakesExactlyRequestOrResponse) {
  traffic::Detail d;
  d.request_body = "req";
  d.request_body_ref = "x.request";
  d.request_headers = {{"Content-Encoding", {"gzip"}}};
  d.request_truncated = true;
  d.response_body = "resp";
  d.response_headers = {{"content-encoding", {"deflate", "gzip"}}};
  auto req = BodyOf("request", d);
  ASSERT_TRUE(req);
  EXPECT_EQ(*req, (BodySource{"req", "x.request", "gzip", true}));
  auto resp = BodyOf("response", d);
  ASSERT_TRUE(resp);
  EXPECT_EQ(*resp, (BodySource{"resp", "", "deflate", false}));
  for (const char* part : {"Response", "REQUEST", "body", "", " request"}) {
    auto r = BodyOf(part, d);
    ASSERT_FALSE(r) << part;
    EXPECT_TRUE(base::Is(r.error(), ErrUnknownPart));
    EXPECT_EQ(r.error().Text(), "неизвестная часть обмена: ожидается request или response");
  }
}

class AppExchangeBodiesSession : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    Boot();
    dir = Folder("ws");
    ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
    session = *rt->Session();
    bodies = dir + "/.vantrell/bodies/";
  }
  std::string dir, bodies;
  std::shared_ptr<Session> session;
};

TEST_F(AppExchangeBodiesSession, PreviewReadsABoundedDecodedHead) {
  const std::string mib(1 << 20, 'a');
  WriteText(bodies + "big.response", platform::capture::testing::Gzip(mib));
  std::string cut = platform::capture::testing::Gzip(std::string(200000, 'b') + "tail");
  cut.resize(cut.size() / 2);
  WriteText(bodies + "cut.response", cut);
  WriteText(bodies + "raw.response", "\x01\x02 brotli bytes");
  WriteText(bodies + "bad.response", "not gzip at all");
  // After a power cut a body file can be shorter than its row says, down to empty.
  WriteText(bodies + "short.response", "short");
  WriteText(bodies + "empty.response", "");

  struct Case {
    BodySource source;
    int64_t n;
    std::string want;  // the bytes, or a prefix of them when `prefix`
    bool prefix, complete;
    std::string error;
  } cases[] = {
      // An inline copy comes back whole; the caller cuts it.
      {{"0123456789", "", "", false}, 4, "0123456789", false, true, ""},
      {{"0123", "", "", true}, 4, "0123", false, false, ""},
      {{"", "big.response", "gzip", false}, 1000, std::string(1000, 'a'), false, false, ""},
      {{"", "big.response", "GZIP", false}, 1 << 21, mib, false, true, ""},
      // A file cut at the stored limit previews as far as it decodes.
      {{"", "cut.response", "gzip", true}, 1 << 20, "bbbb", true, false, ""},
      // Bytes that do not decode come raw, with the reason beside them (below).
      {{"", "raw.response", "br", false}, 100, "\x01\x02 brotli bytes", false, true, ""},
      {{"inl", "bad.response", "gzip", false}, 100, "not gzip at all", false, true, ""},
      {{"inl", "raw.response", "gzip, br", false}, 100, "\x01\x02 brotli bytes", false, true, ""},
      {{"inl", "missing.response", "", false}, 100, "inl", false, false, "файл тела не найден"},
      // A file shorter than the recorded size is never the whole body.
      {{"", "short.response", "", false, 5}, 100, "short", false, true, ""},
      {{"", "short.response", "", false, 1000}, 100, "short", false, false, ""},
      {{"", "empty.response", "", false, 20}, 100, "", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.ref + " " + c.source.encoding);
    BodyPreviewResult p = session->BodyPreview(c.source, c.n);
    if (c.prefix) {
      EXPECT_THAT(p.bytes, ::testing::StartsWith(c.want));
      EXPECT_LE(p.bytes.size(), 200000u);
    } else {
      EXPECT_EQ(p.bytes, c.want);
    }
    EXPECT_EQ(p.complete, c.complete);
    const bool raw = c.source.ref == "raw.response" || c.source.ref == "bad.response";
    EXPECT_EQ(p.undecoded.empty(), !raw) << p.undecoded;
    if (c.error.empty()) {
      EXPECT_TRUE(p.status) << p.status.error().Text();
    } else {
      ASSERT_FALSE(p.status);
      EXPECT_THAT(p.status.error().Text(), HasSubstr(c.error));
    }
  }
  auto missing = session->OpenBody({"", "missing.response", "", false});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), platform::storage::bodyfiles::ErrBodyFileNotFound));
}

// A body read whole (saved, drafted) is decoded only when all of it decodes; otherwise it
// comes raw and whole, with the reason, never cut where the damage begins.
TEST_F(AppExchangeBodiesSession, WholeBodiesDecodeOrComeRawWithTheReason) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i * 7919 % 100003) + ";";
  const std::string gz = platform::capture::testing::Gzip(text);
  std::string damaged = gz;
  damaged[damaged.size() / 2] ^= 0x55;  // inside the compressed data, after a good header
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 6] ^= 0x01;
  const struct {
    const char* name;
    std::string file;
    const char* encoding;
    bool truncated;
    std::string want;
    bool raw;
  } cases[] = {
      {"gzip", gz, "gzip", false, text, false},
      {"zlib deflate",
       platform::capture::testing::Compress(text, platform::capture::testing::Wrap::kZlib),
       "deflate", false, text, false},
      {"br", vantrell::testing::Brotli(text), "br", false, text, false},
      {"zstd", vantrell::testing::Zstd(text), " ZSTD ", false, text, false},
      {"damaged in the middle", damaged, "gzip", false, damaged, true},
      {"bad crc", bad_crc, "gzip", false, bad_crc, true},
      {"cut short, not at the stored limit", gz.substr(0, gz.size() / 2), "gzip", false,
       gz.substr(0, gz.size() / 2), true},
      {"stacked", gz, "gzip, gzip", false, gz, true},
      {"unknown", text, "compress", false, text, true},
      {"identity", text, "identity", false, text, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(bodies + "whole.response", c.file);
    auto stream = session->OpenBody(
        {"", "whole.response", c.encoding, c.truncated, static_cast<int64_t>(c.file.size())});
    ASSERT_TRUE(stream) << stream.error().Text();
    std::string got, buf(65536, '\0');
    for (;;) {
      auto n = (*stream)->Read(buf.data(), buf.size());
      ASSERT_TRUE(n) << n.error().Text();
      if (*n == 0) break;
      got.append(buf.data(), *n);
    }
    EXPECT_TRUE(got == c.want) << got.size() << " bytes against " << c.want.size();
    EXPECT_EQ((*stream)->Undecoded().empty(), !c.raw) << (*stream)->Undecoded();
    EXPECT_TRUE((*stream)->Close());
  }
  // A file cut at the stored limit decodes as far as it goes.
  WriteText(bodies + "whole.response", gz.substr(0, gz.size() / 2));
  auto cut = session->OpenBody({"", "whole.response", "gzip", true, 1 << 30});
  ASSERT_TRUE(cut);
  std::string got, buf(65536, '\0');
  for (;;) {
    auto n = (*cut)->Read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    got.append(buf.data(), *n);
  }
  EXPECT_GT(got.size(), 1000u);
  EXPECT_TRUE(text.starts_with(got));
  EXPECT_EQ((*cut)->Undecoded(), "");
  // The inline copy is never decoded again; its recorded reason comes along.
  auto inline_raw = session->OpenBody({"raw", "", "gzip", false, 3, "повреждённые сжатые данные"});
  ASSERT_TRUE(inline_raw);
  EXPECT_EQ((*inline_raw)->Undecoded(), "повреждённые сжатые данные");
}

TEST_F(AppExchangeBodiesSession, DecodedStreamStopsAtItsLimit) {
  // Zeros compress to well under 1 MiB; reading stops at 512 MiB without error, and the
  // stream says it was cut only when the body went on past the limit.
  for (const auto& [mib, cut] : {std::pair{600, true}, std::pair{512, false}}) {
    WriteText(bodies + "bomb.response",
              platform::capture::testing::Compress(std::string(1 << 20, '\0'),
                                                   platform::capture::testing::Wrap::kGzip, mib));
    auto stream = session->OpenBody({"", "bomb.response", "gzip", false});
    ASSERT_TRUE(stream) << stream.error().Text();
    std::string buf(1 << 20, '\0');
    int64_t total = 0;
    for (;;) {
      auto n = (*stream)->Read(buf.data(), buf.size());
      ASSERT_TRUE(n) << n.error().Text();
      if (*n == 0) break;
      total += static_cast<int64_t>(*n);
    }
    EXPECT_EQ(total, kMaxDecodedBody) << mib;
    EXPECT_EQ((*stream)->Short(), cut) << mib;
    EXPECT_TRUE((*stream)->Close());
  }
}

TEST_F(AppExchangeBodiesSession, ClearingAnOriginDeletesOnlyItsBodyFiles) {
  std::atomic<int> saved{0};
  rt->Subscribe([&](const auto& r) { saved += static_cast<int>(r.size()); });
  auto proxy_ex = NewExchange();
  proxy_ex.response->body.storage = "file";
  proxy_ex.response->body.ref = proxy_ex.id + ".response";
  auto client_ex = NewExchange();
  client_ex.origin = "client";
  client_ex.response->body.storage = "file";
  client_ex.response->body.ref = client_ex.id + ".response";
  WriteText(bodies + proxy_ex.response->body.ref, "p");
  WriteText(bodies + client_ex.response->body.ref, "c");
  rt->Accept(proxy_ex);
  rt->Accept(client_ex);
  ASSERT_TRUE(Eventually([&] { return saved.load() == 2; }));

  ASSERT_TRUE(session->ClearTraffic(base::Context::Background(), "proxy"));
  EXPECT_FALSE(Exists(bodies + proxy_ex.response->body.ref));
  EXPECT_TRUE(Exists(bodies + client_ex.response->body.ref));
  auto left = session->Exchanges()->Count(base::Context::Background(), "");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 1);

  auto storage = session->Storage(base::Context::Background());
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage->exchanges, 1);
  EXPECT_EQ(storage->bodies_bytes, 1);
  EXPECT_GT(storage->database_bytes, 0);
}

TEST_F(AppExchangeBodiesSession, SweepAtOpenRemovesOnlyOldUnreferencedFiles) {
  std::atomic<int> saved{0};
  rt->Subscribe([&](const auto& r) { saved += static_cast<int>(r.size()); });
  auto kept = NewExchange();
  kept.request.body.storage = "file";
  kept.request.body.ref = kept.id + ".request";
  rt->Accept(kept);
  ASSERT_TRUE(Eventually([&] { return saved.load() == 1; }));
  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  // The files below are made to look older than they are; so is the database, since files
  // older than their database are never its orphans.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/.vantrell/workspace.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "UPDATE schema_migrations SET applied_at = datetime('now', '-2 hours')",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  WriteText(bodies + kept.request.body.ref, "kept");
  WriteText(bodies + "old.response", "old");
  WriteText(bodies + "young.response", "young");
  Age(bodies + kept.request.body.ref, std::chrono::seconds(3600));
  Age(bodies + "old.response", std::chrono::seconds(61));
  Age(bodies + "young.response", std::chrono::seconds(50));

  ASSERT_TRUE(rt->OpenWorkspace(base::Context::Background(), dir));
  ASSERT_TRUE(Eventually([&] { return !LogWith("убраны осиротевшие файлы тел").empty(); }));
  EXPECT_EQ(LogWith("убраны осиротевшие файлы тел")[0].Attr("count"), "1");
  EXPECT_FALSE(Exists(bodies + "old.response"));
  EXPECT_TRUE(Exists(bodies + "young.response"));
  EXPECT_TRUE(Exists(bodies + kept.request.body.ref));
}

TEST_F(AppExchangeBodiesSession, SpoolWritesIntoTheWorkspaceOpenNow) {
  SessionSpool spool(*rt);
  auto file = spool.Create("a.response");
  ASSERT_TRUE(file) << file.error().Text();
  ASSERT_TRUE((*file)->Write("spilled"));
  ASSERT_TRUE((*file)->Close());
  EXPECT_EQ(testing::ReadText(bodies + "a.response"), "spilled");
  spool.Remove("a.response");
  EXPECT_FALSE(Exists(bodies + "a.response"));

  ASSERT_TRUE(rt->CloseWorkspace(base::Context::Background()));
  auto none = spool.Create("b.response");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), ErrNoWorkspace));
  spool.Remove("b.response");  // nothing to do
}

}  // namespace
}  // namespace vantrell::app
