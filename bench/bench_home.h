// A temporary home folder for benchmarks that boot the runtime: the per-user folders live in
// it, workspace folders below "work", and everything goes when it is destroyed.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrell::bench {

struct Home {
  Home() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vt-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  std::string Env(std::string_view name) const {
    if (name == "HOME") return path;
    if (name == "XDG_DATA_HOME") return path + "/data";
    if (name == "XDG_CONFIG_HOME") return path + "/config";
    if (name == "XDG_CACHE_HOME") return path + "/cache";
    return "";
  }
  // A new folder below "work".
  std::string Folder(const std::string& name) const {
    std::string p = path + "/work/" + name;
    std::filesystem::create_directories(p);
    return p;
  }
  std::string path;
};

}  // namespace vantrell::bench
