// A byte stream over bytes in memory, for tests and fuzz targets of the engine's readers:
// each read hands out the next piece (as much of it as fits), then end of stream; writes are
// taken whole and kept. Completions are posted, as a socket's are. The pieces must outlive
// the stream.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/proxy/io.h"

namespace vantrell::proxy {

class MemoryStream final : public io::ByteStream {
 public:
  MemoryStream(const io::asio::any_io_executor& ex, std::vector<std::string_view> pieces)
      : socket_(ex), pieces_(std::move(pieces)) {}
  executor_type get_executor() override { return socket_.get_executor(); }
  io::tcp::socket& Socket() override { return socket_; }
  const std::string& written() const { return written_; }

 protected:
  void DoRead(io::asio::mutable_buffer b, io::IoHandler h) override {
    size_t n = 0;
    io::error_code ec;
    while (next_ < pieces_.size() && pieces_[next_].empty()) ++next_;
    if (next_ < pieces_.size()) {
      std::string_view& piece = pieces_[next_];
      n = std::min(piece.size(), b.size());
      std::memcpy(b.data(), piece.data(), n);
      piece.remove_prefix(n);
    } else {
      ec = io::asio::error::eof;
    }
    io::asio::post(socket_.get_executor(),
                   [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
  }
  void DoWrite(const io::ConstBufs& b, io::IoHandler h) override {
    for (const auto& buf : b) written_.append(static_cast<const char*>(buf.data()), buf.size());
    size_t n = b.Size();
    io::asio::post(socket_.get_executor(),
                   [h = std::move(h), n]() mutable { std::move(h)(io::error_code{}, n); });
  }

 private:
  io::tcp::socket socket_;
  std::vector<std::string_view> pieces_;
  size_t next_ = 0;
  std::string written_;
};

}  // namespace vantrell::proxy
