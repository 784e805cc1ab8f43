// Body files in a plain folder for tests of captures: what the workspace's body store does,
// without its checks.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "internal/platform/capture/capture.h"

namespace vantrell::testing {

// Body files in a folder, like the workspace's body store.
class FileSpool : public platform::capture::Spool {
 public:
  explicit FileSpool(std::string dir) : dir_(std::move(dir)) {}
  base::Result<std::unique_ptr<platform::capture::SpoolFile>> Create(
      std::string_view name) override {
    class File : public platform::capture::SpoolFile {
     public:
      explicit File(std::string path) : out_(path, std::ios::binary) {}
      base::Status Write(std::string_view data) override {
        out_.write(data.data(), static_cast<std::streamsize>(data.size()));
        return out_ ? base::Ok() : base::Fail("write failed");
      }
      base::Status Close() override {
        out_.close();
        return base::Ok();
      }

     private:
      std::ofstream out_;
    };
    return std::make_unique<File>(dir_ + "/" + std::string(name));
  }
  void Remove(std::string_view name) override {
    std::filesystem::remove(dir_ + "/" + std::string(name));
  }

 private:
  std::string dir_;
};

}  // namespace vantrell::testing
