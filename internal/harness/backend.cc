#include "internal/harness/backend.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "internal/app/breakpoints.h"
#include "internal/app/monitoring.h"
#include "internal/app/updates.h"
#include "internal/proxy/guard.h"
#include "internal/proxy/hostport.h"
#include "internal/proxy/server.h"

namespace vantrell::harness {

namespace {

// The root below which the trust store finds the system's anchor folders: never the real
// one. VANTRELL_HARNESS_TRUST_ROOT when set, else an empty folder in the home folder.
base::Result<std::string> TrustRoot() {
  const char* given = std::getenv("VANTRELL_HARNESS_TRUST_ROOT");
  if (given != nullptr && *given != '\0') return std::string(given);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return base::Fail("не задан домашний каталог HOME");
  std::string root = std::string(home) + "/.vantrell-harness/trust-root";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return base::Fail(base::Errorf("создать папку {}: {}", root, ec.message()));
  return root;
}

// VANTRELL_HARNESS_HOSTS, "name=address,name=address": the proxy resolves these names, IP
// literals and localhost, and nothing else, so that a test never asks the system's resolver
// for an invented name. Unset: the system's resolver.
base::Result<std::shared_ptr<proxy::Resolver>> HostMap() {
  const char* env = std::getenv("VANTRELL_HARNESS_HOSTS");
  if (env == nullptr || *env == '\0') return std::shared_ptr<proxy::Resolver>();
  std::map<std::string, proxy::Addresses> hosts;
  hosts["localhost"] = {boost::asio::ip::make_address("127.0.0.1"),
                        boost::asio::ip::make_address("::1")};
  std::string_view text(env);
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    size_t eq = entry.find('=');
    auto ip = eq == std::string_view::npos ? std::nullopt : proxy::ParseIp(entry.substr(eq + 1));
    if (eq == 0 || !ip) {
      return base::Fail(base::Errorf("VANTRELL_HARNESS_HOSTS: недопустимая запись «{}»", entry));
    }
    hosts[std::string(entry.substr(0, eq))] = {*ip};
  }
  return std::shared_ptr<proxy::Resolver>(std::make_shared<proxy::HostMapResolver>(std::move(hosts)));
}

}  // namespace

Backend::Backend() : scripted_(std::make_shared<Scripted>()) {
  shell_ = std::make_unique<api::DesktopShell>(
      [s = scripted_](std::string_view path) { return s->Reveal(path); });
}

Backend::~Backend() { (void)Close(); }

base::Result<std::unique_ptr<Backend>> Backend::Start() {
  std::unique_ptr<Backend> b(new Backend());
  // The program's start-up: bootstrap, update recovery, the unconnected bridges (made with
  // the backend), the last workspace, then the services in their fixed order.
  api::BackendOptions options;
  VT_ASSIGN_OR_RETURN(options.proxy.trust_root, TrustRoot());
  VT_ASSIGN_OR_RETURN(auto resolver, HostMap());
  if (resolver) {
    options.proxy.tune = [resolver](proxy::Options& o) { o.resolver = resolver; };
  }
  // Tests shorten the time a paused exchange waits for its decision (milliseconds).
  if (const char* env = std::getenv("VANTRELL_HARNESS_PAUSE_TIMEOUT"); env != nullptr) {
    std::string_view text(env);
    int64_t ms = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) {
      return base::Fail(
          base::Errorf("VANTRELL_HARNESS_PAUSE_TIMEOUT: недопустимое значение «{}»", text));
    }
    options.runtime.controllers.breakpoints = [ms](app::Runtime& r) {
      return app::NewBreakpointController(r, {std::chrono::milliseconds(ms)});
    };
  }
  // Tests of a store slower than the traffic: "MS,CAPACITY" makes each batch wait MS
  // milliseconds first and holds the queue to CAPACITY exchanges.
  if (const char* env = std::getenv("VANTRELL_HARNESS_SLOW_STORE"); env != nullptr) {
    std::string_view text(env);
    int64_t ms = 0, capacity = 0;
    const char* end = text.data() + text.size();
    auto [comma, ec] = std::from_chars(text.data(), end, ms);
    bool ok = ec == std::errc() && comma != end && *comma == ',' && ms >= 0;
    if (ok) {
      auto [last, ec2] = std::from_chars(comma + 1, end, capacity);
      ok = ec2 == std::errc() && last == end && capacity > 0;
    }
    if (!ok) {
      return base::Fail(
          base::Errorf("VANTRELL_HARNESS_SLOW_STORE: недопустимое значение «{}»", text));
    }
    options.runtime.monitor.capacity = static_cast<size_t>(capacity);
    options.runtime.monitor.slow_down = [ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  app::UpdatesOptions updates;
  const char* keys = std::getenv("VANTRELL_HARNESS_FEED_KEYS");
  updates.feed_keys = app::SplitKeys(keys != nullptr ? keys : "");
  options.runtime.controllers.updates = app::UpdatesFactory(std::move(updates));
  VT_ASSIGN_OR_RETURN(b->core_, api::Backend::Bootstrap(std::move(options)));
  if (b->core_->recovery() == app::Recovery::kRestarted) return b;
  // Alerts are recorded where the program would show them.
  b->core_->runtime().Monitoring().SetNotifier(
      [s = b->scripted_](std::string title, std::string body) {
        s->RecordNotification(std::move(title), std::move(body));
      });
  VT_RETURN_IF_ERROR(b->core_->Wire({b->broadcaster_, *b->shell_, b->saver_, nullptr}));
  return b;
}

void Backend::Attach(std::shared_ptr<api::EventSink> events) {
  broadcaster_.Attach(std::move(events));
  shell_->Attach(scripted_, scripted_);
  saver_.Attach(scripted_);
}

base::Result<base::json::Value> Backend::Control(const api::protocol::Incoming& in) {
  if (in.type == "dialog") {
    const base::json::Value* answer = in.raw.if_contains("answer");
    if (answer == nullptr) return base::Fail("в сообщении нет ответа диалога «answer»");
    VT_RETURN_IF_ERROR(scripted_->Queue(*answer));
    return base::json::Value(nullptr);
  }
  if (in.type == "recorded") return scripted_->Recorded();
  if (in.kind == api::protocol::Incoming::Kind::kTitle) {
    scripted_->RecordTitle(in.text);
    return base::json::Value(nullptr);
  }
  if (in.kind == api::protocol::Incoming::Kind::kClipboard) {
    scripted_->RecordClipboard(in.text);
    return base::json::Value(nullptr);
  }
  return base::Fail(base::Errorf("неизвестный вид сообщения «{}»", in.type));
}

base::Status Backend::Close() {
  if (!core_) return base::Ok();
  return core_->Close();
}

}  // namespace vantrell::harness
