#include "internal/proxy/guard.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "internal/base/completion.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/proxy/hostport.h"

namespace vantrell::proxy {
namespace {

namespace asio = boost::asio;
using asio::ip::address;
using asio::ip::tcp;

// The key of the network-client mark; only its address matters.
const char kRemoteClientKey = 0;

// The host of "host:port", or the whole text when it does not split.
std::string HostPart(std::string_view text) {
  auto parts = SplitHostPort(text);
  return parts ? std::move(parts->host) : std::string(text);
}

// Loopback, unspecified, link-local unicast and link-local multicast addresses.
bool FixedRange(const address& a) {
  if (a.is_unspecified() || a.is_loopback()) return true;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    if (b[0] == 169 && b[1] == 254) return true;   // 169.254.0.0/16
    return b[0] == 224 && b[1] == 0 && b[2] == 0;  // 224.0.0.0/24
  }
  auto b = a.to_v6().to_bytes();
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10
  return b[0] == 0xff && (b[1] & 0x0f) == 0x02;            // multicast, link-local scope
}

bool ForbiddenIn(const address& raw, const base::Result<Addresses>& interfaces) {
  address a = Unmap(raw);
  if (FixedRange(a)) return true;
  // Fail closed: without the list this machine's own addresses cannot be told apart.
  if (!interfaces) return true;
  return std::any_of(interfaces->begin(), interfaces->end(),
                     [&](const address& own) { return Unmap(own) == a; });
}

base::Error DnsFailure(std::string_view host, int code, int saved_errno) {
  std::string why;
  if (code == EAI_NONAME || code == EAI_AGAIN || code == EAI_FAIL
#ifdef EAI_NODATA
      || code == EAI_NODATA
#endif
  ) {
    why = "no such host";
  } else if (code == EAI_SYSTEM) {
    why = std::strerror(saved_errno);
  } else {
    why = ::gai_strerror(code);
  }
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return base::Error::Typed(DnsError{std::string(host), true},
                            "lookup " + std::string(host) + ": " + why);
}

std::string MapKey(std::string_view host) {
  std::string key = base::AsciiLower(host);
  if (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

}  // namespace

base::Error NoSuchHost(std::string_view host) {
  return base::Error::Typed(DnsError{std::string(host), true},
                            "lookup " + std::string(host) + ": no such host");
}

base::Result<Addresses> SystemLookup(const std::string& host, LookupUse use) {
  struct addrinfo hints {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = use == LookupUse::kDial ? AI_ADDRCONFIG : 0;
  struct addrinfo* list = nullptr;
  int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code != 0) return base::Fail(DnsFailure(host, code, errno));
  Addresses out;
  for (struct addrinfo* it = list; it != nullptr; it = it->ai_next) {
    address a;
    if (it->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sin->sin_addr, 4);
      a = asio::ip::address_v4(b);
    } else if (it->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      a = asio::ip::address_v6(b, sin6->sin6_scope_id);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  ::freeaddrinfo(list);
  return out;
}

SystemResolver::SystemResolver()
    : lookup_([](const std::string& host) { return SystemLookup(host); }),
      // Deliberately never destroyed: its threads may sit in a lookup that never returns.
      pool_(new base::WorkerPool(kThreads), [](base::WorkerPool*) {}) {}

SystemResolver::SystemResolver(LookupFunc lookup, std::shared_ptr<base::WorkerPool> pool)
    : lookup_(std::move(lookup)), pool_(std::move(pool)) {}

namespace {

using LookupDone = base::Completer<base::Result<Addresses>>;

struct LookupStart {
  const base::Context& ctx;
  const std::string& host;
  const LookupFunc& lookup;
  base::WorkerPool& pool;
  base::Context::Registration& registration;

  void operator()(LookupDone done) const {
    // The waiting side replaces this by the context's own error.
    registration = ctx.OnDone([done] { done(base::Fail("поиск узла прерван")); });
    bool queued = pool.Submit([done, host = host, lookup = lookup] {
      if (!done.Wanted()) return;
      done(lookup(host));
    });
    if (!queued) done(base::Fail(NoSuchHost(host)));
  }
};

}  // namespace

asio::awaitable<base::Result<Addresses>> SystemResolver::Resolve(base::Context ctx,
                                                                 std::string host) {
  if (auto live = ctx.Err(); !live) co_return base::Fail(live.error());
  base::Context::Registration registration;
  auto wait = base::AwaitCompletion<base::Result<Addresses>>(
      LookupStart{ctx, host, lookup_, *pool_, registration});
  base::Result<Addresses> found = co_await std::move(wait);
  registration.Reset();
  if (auto live = ctx.Err(); !live) co_return base::Fail(live.error());
  co_return found;
}

HostMapResolver::HostMapResolver(std::map<std::string, Addresses> hosts) {
  for (auto& [name, addresses] : hosts) hosts_[MapKey(name)] = std::move(addresses);
}

asio::awaitable<base::Result<Addresses>> HostMapResolver::Resolve(base::Context ctx,
                                                                  std::string host) {
  if (auto live = ctx.Err(); !live) co_return base::Fail(live.error());
  if (auto ip = ParseIp(host)) co_return Addresses{*ip};
  auto it = hosts_.find(MapKey(host));
  if (it == hosts_.end()) co_return base::Fail(NoSuchHost(host));
  co_return it->second;
}

base::Result<Addresses> SystemInterfaceAddresses() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::Fail(base::SyscallError("getifaddrs", errno));
  Addresses out;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sin->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(b));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      out.emplace_back(asio::ip::address_v6(b));
    }
  }
  ::freeifaddrs(list);
  return out;
}

bool IsLocalClient(std::string_view client) {
  auto ip = ParseIp(HostPart(client));
  return ip && ip->is_loopback();
}

base::Context WithClient(const base::Context& ctx, std::string_view client) {
  if (IsLocalClient(client)) return ctx;
  return base::Context::WithValue(ctx, &kRemoteClientKey, true);
}

bool IsNetworkClient(const base::Context& ctx) {
  const std::any* mark = ctx.Value(&kRemoteClientKey);
  if (mark == nullptr) return false;
  const bool* value = std::any_cast<bool>(mark);
  return value != nullptr && *value;
}

Guard::Guard(std::shared_ptr<Resolver> resolver, InterfaceLister interfaces, DialFunc plain)
    : resolver_(std::move(resolver)),
      interfaces_(std::move(interfaces)),
      plain_(std::move(plain)) {}

bool Guard::Forbidden(std::string_view client, std::string_view target) const {
  if (IsLocalClient(client)) return false;
  std::string whole = HostPart(target);
  std::string_view part = whole;
  while (!part.empty() && (part.front() == '[' || part.front() == ']')) part.remove_prefix(1);
  while (!part.empty() && (part.back() == '[' || part.back() == ']')) part.remove_suffix(1);
  std::string host = base::ToLower(part);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (auto ip = ParseIp(host)) return ForbiddenAddress(*ip);
  return false;
}

bool Guard::ForbiddenAddress(const address& a) const {
  if (FixedRange(Unmap(a))) return true;
  return ForbiddenIn(a, interfaces_());
}

asio::awaitable<base::Result<tcp::socket>> Guard::Dial(base::Context ctx,
                                                       std::string address) const {
  if (!IsNetworkClient(ctx)) {
    auto direct = plain_(ctx, std::move(address));
    co_return co_await std::move(direct);
  }
  auto parts = SplitHostPort(address);
  if (!parts) co_return base::Fail(parts.error());
  auto lookup = resolver_->Resolve(ctx, parts->host);
  base::Result<Addresses> resolved = co_await std::move(lookup);
  if (!resolved) co_return base::Fail(resolved.error());
  base::Result<Addresses> interfaces = interfaces_();
  for (const auto& a : *resolved) {
    if (ForbiddenIn(a, interfaces)) co_return base::Fail(ErrForbiddenTarget);
  }
  if (resolved->empty()) co_return base::Fail(NoSuchHost(parts->host));
  auto dial = plain_(ctx, JoinHostPort(resolved->front().to_string(), parts->port));
  co_return co_await std::move(dial);
}

DialFunc Guard::Dialer() const {
  return [this](base::Context ctx, std::string address) {
    return Dial(std::move(ctx), std::move(address));
  };
}

}  // namespace vantrell::proxy
