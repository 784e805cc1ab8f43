// vantrell-test-feed: the update server of the tests and the updater's operations as commands.
//
//   serve DIR [--log FILE] [--cut N [--stall]] [--no-length] [--ignore-range] [--range-shift N]
//             [--status CODE] [--redirect PATH=URL]... [--rate BYTES]
//   fetch ADDRESS CHANNEL KEY...      {"base","version","artifacts":{key: address or error}}
//   download URL SIZE SHA256 TARGET   {"reports":N,"last":[done,total]}
//   extract ARCHIVE DEST              {}
//
// A client command prints one JSON line, or "error: " and the text with exit status 1. The
// user agent is the build record's.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "internal/app/runtime.h"
#include "internal/base/json.h"
#include "internal/domain/update/manifest.h"
#include "internal/platform/updater/archive.h"
#include "internal/platform/updater/download.h"
#include "internal/platform/updater/feed.h"
#include "internal/platform/updater/testfeed/serve.h"

namespace {

namespace updater = vantrell::platform::updater;
namespace update = vantrell::domain::update;
namespace base = vantrell::base;
namespace json = base::json;

int Usage() {
  std::fprintf(stderr,
               "usage: vantrell-test-feed serve DIR [options] | fetch ADDRESS CHANNEL KEY... | "
               "download URL SIZE SHA256 TARGET | extract ARCHIVE DEST\n");
  return 2;
}

int Print(const json::Value& v) {
  std::printf("%s\n", json::Write(v, json::Indent::kNone).c_str());
  return 0;
}

int Failed(const base::Error& e) {
  std::printf("error: %s\n", e.Text().c_str());
  return 1;
}

std::string OwnUserAgent() {
  vantrell::app::BuildInfo b = vantrell::app::Build();
  return updater::UserAgent(b.version, update::PlatformKey("linux", b.arch));
}

bool ParseInt(std::string_view s, int64_t& out) {
  try {
    size_t used = 0;
    out = std::stoll(std::string(s), &used);
    return used == s.size();
  } catch (const std::exception&) {
    return false;
  }
}

int ServeCommand(const std::vector<std::string_view>& args) {
  if (args.empty()) return Usage();
  updater::testfeed::ServeOptions o;
  o.dir = std::string(args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    std::string_view a = args[i];
    auto value = [&](int64_t& out) { return i + 1 < args.size() && ParseInt(args[++i], out); };
    int64_t n = 0;
    if (a == "--log" && i + 1 < args.size()) {
      o.log = std::string(args[++i]);
    } else if (a == "--cut" && value(n)) {
      o.cut = n;
    } else if (a == "--stall") {
      o.stall = true;
    } else if (a == "--no-length") {
      o.no_length = true;
    } else if (a == "--ignore-range") {
      o.ignore_range = true;
    } else if (a == "--range-shift" && value(n)) {
      o.range_shift = n;
    } else if (a == "--status" && value(n)) {
      o.status = static_cast<int>(n);
    } else if (a == "--rate" && value(n)) {
      o.rate = n;
    } else if (a == "--redirect" && i + 1 < args.size()) {
      std::string_view redirect = args[++i];
      size_t eq = redirect.find('=');
      if (eq == std::string_view::npos) return Usage();
      o.redirects[std::string(redirect.substr(0, eq))] = std::string(redirect.substr(eq + 1));
    } else {
      return Usage();
    }
  }
  return updater::testfeed::Serve(o);
}

int FetchCommand(const std::vector<std::string_view>& args) {
  if (args.size() < 2) return Usage();
  std::vector<std::string> texts(args.begin() + 2, args.end());
  auto keys = updater::ParsePublicKeys(texts);
  if (!keys) return Failed(keys.error());
  updater::Feed feed{std::string(args[0]), *keys, nullptr, OwnUserAgent()};
  auto release = feed.Fetch(base::Context::Background(), args[1]);
  if (!release) return Failed(release.error());
  json::Object artifacts;
  for (const auto& [key, artifact] : release->manifest.artifacts) {
    auto url = release->ArtifactURL(artifact);
    artifacts[key] = url ? *url : "error: " + url.error().Text();
  }
  json::Object out;
  out["base"] = release->base;
  out["version"] = release->manifest.version;
  out["artifacts"] = std::move(artifacts);
  return Print(out);
}

int DownloadCommand(const std::vector<std::string_view>& args) {
  if (args.size() != 4) return Usage();
  update::Artifact artifact;
  artifact.url = std::string(args[0]);
  if (!ParseInt(args[1], artifact.size)) return Usage();
  artifact.sha256 = std::string(args[2]);
  int64_t reports = 0, done = 0, total = 0;
  updater::Downloader d{nullptr, OwnUserAgent()};
  auto st = d.Fetch(base::Context::Background(), artifact.url, artifact, std::string(args[3]),
                    [&](int64_t dn, int64_t t) {
                      ++reports;
                      done = dn;
                      total = t;
                    });
  if (!st) return Failed(st.error());
  json::Object out;
  out["reports"] = reports;
  out["last"] = json::Array{done, total};
  return Print(out);
}

int ExtractCommand(const std::vector<std::string_view>& args) {
  if (args.size() != 2) return Usage();
  auto st = updater::Extract(std::string(args[0]), std::string(args[1]));
  if (!st) return Failed(st.error());
  return Print(json::Object{});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string_view command = argv[1];
  std::vector<std::string_view> args(argv + 2, argv + argc);
  if (command == "serve") return ServeCommand(args);
  if (command == "fetch") return FetchCommand(args);
  if (command == "download") return DownloadCommand(args);
  if (command == "extract") return ExtractCommand(args);
  return Usage();
}
