// Spilled bodies are written off the I/O thread: a disk that stalls holds up only the
// exchange whose body it writes, and that exchange reaches the sink with its file complete.
#include <gtest/gtest.h>

#include <future>

#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT

// A folder spool whose writes wait while it is held.
class HeldSpool : public platform::capture::Spool {
 public:
  explicit HeldSpool(std::string dir) : inner_(std::make_shared<FileSpool>(std::move(dir))) {}

  base::Result<std::unique_ptr<platform::capture::SpoolFile>> Create(
      std::string_view name) override {
    auto file = inner_->Create(name);
    if (!file) return file;
    return std::unique_ptr<platform::capture::SpoolFile>(new File(this, std::move(*file)));
  }
  void Remove(std::string_view name) override { inner_->Remove(name); }

  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits (bounded) until a write is waiting for the release.
  bool WaitBlocked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [this] { return blocked_ > 0; });
  }

 private:
  class File : public platform::capture::SpoolFile {
   public:
    File(HeldSpool* owner, std::unique_ptr<platform::capture::SpoolFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    base::Status Write(std::string_view data) override {
      {
        std::unique_lock lock(owner_->mu_);
        ++owner_->blocked_;
        owner_->cv_.notify_all();
        owner_->cv_.wait(lock, [this] { return !owner_->held_; });
        --owner_->blocked_;
      }
      return inner_->Write(data);
    }
    base::Status Close() override { return inner_->Close(); }

   private:
    HeldSpool* owner_;
    std::unique_ptr<platform::capture::SpoolFile> inner_;
  };

  std::shared_ptr<FileSpool> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  int blocked_ = 0;
};

TEST(ProxySpillTest, StalledDiskHoldsUpOnlyItsOwnExchange) {
  TempDir dir;
  Recorder recorder;
  Upstream up;
  auto spool = std::make_shared<HeldSpool>(dir.path());
  Options o;
  o.address = "127.0.0.1";
  o.sink = recorder.Sink();
  o.resolver = MapResolver({{"api.test", "127.0.0.1"}});
  o.io_threads = 1;  // both exchanges share the one I/O thread
  o.max_inline_body = 1000;
  o.spool = spool;
  auto server = New(std::move(o));
  ASSERT_TRUE(server->Start());
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server->BoundPort());
  const std::string base = "http://api.test:" + std::to_string(up.port());

  spool->Hold();
  auto big = std::async(std::launch::async, [&] {
    return Curl({"-x", proxy, "-o", "/dev/null", "-w", "%{size_download}", base + "/big/300000"});
  });
  ASSERT_TRUE(spool->WaitBlocked());
  // The body file waits on the disk; the I/O thread serves another client meanwhile.
  EXPECT_EQ(Curl({"-x", proxy, base + "/hello"}).out, "hello");
  auto first = recorder.WaitFor(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].request.url->escaped_path, "/hello");

  spool->Release();
  EXPECT_EQ(big.get().out, "300000");
  auto list = recorder.WaitFor(2);
  ASSERT_EQ(list.size(), 2u);
  const auto& ex = list[1];
  ASSERT_TRUE(ex.response);
  EXPECT_EQ(ex.response->body.storage, "file");
  EXPECT_FALSE(ex.response->truncated);
  EXPECT_EQ(std::filesystem::file_size(dir / (ex.id + ".response")), 300000u);
  EXPECT_TRUE(server->Stop(base::Context::Background()));
}

}  // namespace
}  // namespace vantrell::proxy
