// The local-address guard. With network access on, devices of the local network use the
// proxy; the guard keeps them from reaching this machine itself through it (its loopback,
// unspecified and link-local addresses and the addresses of its interfaces). Clients on this
// machine are never restricted.
//
// It works at two points: a check of the target as written, before anything is forwarded or
// tunnelled (Forbidden), and a check of every resolved address when an upstream connection
// is dialled for a network client (Dial), so that a name resolving to this machine is
// refused too.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/worker_pool.h"

namespace vantrell::proxy {

inline const base::Error ErrForbiddenTarget = base::Error::Sentinel(
    "устройствам из сети нельзя обращаться через прокси к адресам этого компьютера");

// A failed name resolution, carried by the error (base::As<DnsError>). Every resolver
// failure counts as "cannot be resolved".
struct DnsError {
  std::string name;
  bool not_found = true;
};
// "lookup HOST: no such host".
base::Error NoSuchHost(std::string_view host);

using Addresses = std::vector<boost::asio::ip::address>;

// Host-name resolution, replaceable so that tests never ask the system for invented names.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The IPv4 and IPv6 addresses of `host` (a name or an IP literal). Stops when ctx ends,
  // with its error.
  virtual boost::asio::awaitable<base::Result<Addresses>> Resolve(base::Context ctx,
                                                                  std::string host) = 0;
};

// One blocking lookup of a host name's addresses.
using LookupFunc = std::function<base::Result<Addresses>(const std::string& host)>;
// What a lookup is for: a name to dial asks only for the families the machine has
// addresses of; a name to listen on takes every address the system knows for it.
enum class LookupUse { kDial, kListen };
// getaddrinfo for TCP, IPv4 and IPv6, each address once, in the system's order. Every
// failure is a DnsError.
base::Result<Addresses> SystemLookup(const std::string& host, LookupUse use = LookupUse::kDial);

// The system's resolver. Lookups run on a small pool of threads of their own, never on an
// I/O thread. A lookup whose context ends returns at once with the context's error and its
// late answer is dropped; one still queued is then never started. A lookup that hangs holds
// one thread of the pool while the others serve on.
class SystemResolver : public Resolver {
 public:
  static constexpr size_t kThreads = 8;
  // getaddrinfo on the process-wide lookup pool (which is never shut down, so that a hung
  // lookup cannot hold up the end of anything).
  SystemResolver();
  // Another lookup on another pool (tests).
  SystemResolver(LookupFunc lookup, std::shared_ptr<base::WorkerPool> pool);

  boost::asio::awaitable<base::Result<Addresses>> Resolve(base::Context ctx,
                                                          std::string host) override;

 private:
  LookupFunc lookup_;
  std::shared_ptr<base::WorkerPool> pool_;
};

// A fixed table: names (compared without case and without one final dot) to addresses; IP
// literals resolve to themselves; any other name is not found.
class HostMapResolver : public Resolver {
 public:
  explicit HostMapResolver(std::map<std::string, Addresses> hosts);
  boost::asio::awaitable<base::Result<Addresses>> Resolve(base::Context ctx,
                                                          std::string host) override;

 private:
  std::map<std::string, Addresses> hosts_;
};

// The addresses of this machine's network interfaces.
using InterfaceLister = std::function<base::Result<Addresses>()>;
base::Result<Addresses> SystemInterfaceAddresses();

// Connects to "host:port". The proxy's plain dialler has this form, and so has Guard::Dial.
using DialFunc = std::function<boost::asio::awaitable<base::Result<boost::asio::ip::tcp::socket>>(
    base::Context ctx, std::string address)>;

// True when the client's address (IP and port, or a bare IP) is a loopback address. A text
// that is not an IP address is a network client.
bool IsLocalClient(std::string_view client);
// `ctx` unchanged for a loopback client, else `ctx` with the network-client mark.
base::Context WithClient(const base::Context& ctx, std::string_view client);
// Whether `ctx` carries the network-client mark.
bool IsNetworkClient(const base::Context& ctx);

class Guard {
 public:
  // `plain` is the dialler used for local clients and, after the checks, for network ones.
  Guard(std::shared_ptr<Resolver> resolver, InterfaceLister interfaces, DialFunc plain);

  // True when `client` may not reach `target` (a host with or without a port). Names are
  // not resolved here.
  bool Forbidden(std::string_view client, std::string_view target) const;
  // True when the address belongs to this machine. Asked only on behalf of network clients:
  // when the interface list cannot be read, every address is refused.
  bool ForbiddenAddress(const boost::asio::ip::address& address) const;
  // For a context without the network-client mark, the plain dialler unchanged. Otherwise
  // resolves the host, refuses with ErrForbiddenTarget when any of its addresses is
  // forbidden (nothing is dialled), fails NoSuchHost when there is none, and dials the first
  // address.
  boost::asio::awaitable<base::Result<boost::asio::ip::tcp::socket>> Dial(
      base::Context ctx, std::string address) const;
  // Dial as a DialFunc; the guard must outlive it.
  DialFunc Dialer() const;

 private:
  std::shared_ptr<Resolver> resolver_;
  InterfaceLister interfaces_;
  DialFunc plain_;
};

}  // namespace vantrell::proxy
