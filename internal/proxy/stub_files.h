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

// Runs the opener of a mock answer's body off the I/O thread.
boost::asio::awaitable<base::Result<OpenedBody>> OpenStubBody(BodyOpener open);
// Up to `n` bytes of the body, read off the I/O thread; empty at the end. The body is
// shared with the reading thread, which may outlive the waiting connection.
boost::asio::awaitable<base::Result<std::string>> ReadStubBody(std::shared_ptr<StubBody> body,
                                                               size_t n);

}  // namespace vantrell::proxy
