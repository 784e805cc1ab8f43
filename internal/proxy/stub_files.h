// Mock body files are opened and read on threads of their own: a slow file (a network
// mount, a pipe, a disk that stalls) holds up only the answer that reads it, never the I/O
// thread that serves the other connections.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "internal/base/error.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy {

// An opened body and its first bytes, read in the same trip off the I/O thread: a small
// body needs no trip of its own.
struct OpenedStub {
  OpenedBody opened;
  std::string first;  // at most the declared size
};

// Runs the opener of a mock answer's body off the I/O thread, then reads up to `first` bytes.
boost::asio::awaitable<base::Result<OpenedStub>> OpenStubBody(BodyOpener open, size_t first);
// Up to `n` bytes of the body, read off the I/O thread; empty at the end. The body is
// shared with the reading thread, which may outlive the waiting connection.
boost::asio::awaitable<base::Result<std::string>> ReadStubBody(std::shared_ptr<StubBody> body,
                                                               size_t n);

}  // namespace vantrell::proxy
