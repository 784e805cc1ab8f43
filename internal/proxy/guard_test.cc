#include "internal/proxy/guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "internal/proxy/hostport.h"

namespace vantrell::proxy {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kNetworkClient = "192.168.1.50:40000";

Addresses Own() {
  return {make_address("127.0.0.1"), make_address("192.168.1.20"), make_address("10.0.0.7"),
          make_address("::1"),       make_address("fe80::1234"),   make_address("2001:db8::20")};
}

base::Result<Addresses> OwnAddresses() { return Own(); }
base::Result<Addresses> Unreadable() { return base::Fail("getifaddrs: too many open files"); }

TEST(ProxyGuardTest, LocalClients) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1:5000", true},
      {"127.9.9.9", true},
      {"[::1]:80", true},
      {"::1", true},
      {"[::ffff:127.0.0.1]:1", true},
      {"192.168.1.5:1", false},
      {"[2001:db8::1]:1", false},
      {"localhost:80", false},
      {"garbage", false},
      {"", false},
      {"127.0.0.01:1", false},
  };
  for (const auto& [client, local] : cases) {
    EXPECT_EQ(IsLocalClient(client), local) << client;
    base::Context marked = WithClient(base::Context::Background(), client);
    EXPECT_EQ(IsNetworkClient(marked), !local) << client;
  }
  EXPECT_FALSE(IsNetworkClient(base::Context::Background()));
}

TEST(ProxyGuardTest, TargetsOfNetworkAndLocalClients) {
  Guard guard(nullptr, OwnAddresses, nullptr);
  const std::pair<std::string_view, bool> cases[] = {
      {"LOCALHOST:443", true},
      {"localhost", true},
      {"api.localhost", true},
      {"x.LocalHost:80", true},
      {".localhost", true},
      {"127.0.0.2", true},
      {"[::1]:8080", true},
      {"[::1]", true},
      {"::1", true},
      {"0.0.0.0:80", true},
      {"[::]:80", true},
      {"169.254.1.1", true},
      {"[FE80::1]:80", true},
      {"224.0.0.251:5353", true},
      {"[ff02::fb]:5353", true},
      {"192.168.1.20:22", true},  // this machine's LAN address
      {"[::ffff:192.168.1.20]:22", true},
      {"10.0.0.7", true},
      {"[2001:db8::20]:443", true},
      {"192.168.1.21:80", false},  // another machine
      {"[2001:db8::21]:443", false},
      {"8.8.8.8:53", false},
      {"example.com:443", false},
      {"localhost.example.com", false},
      {"notlocalhost", false},
      {"127.1", false},  // not an address literal; the dial resolves and checks it
  };
  for (const auto& [target, forbidden] : cases) {
    EXPECT_EQ(guard.Forbidden(kNetworkClient, target), forbidden) << target;
    EXPECT_FALSE(guard.Forbidden("127.0.0.1:1", target)) << target;
    EXPECT_FALSE(guard.Forbidden("[::1]:2", target)) << target;
  }
  EXPECT_TRUE(guard.Forbidden("not an address", "localhost"));
}

TEST(ProxyGuardTest, UnreadableInterfaceListForbidsAddresses) {
  Guard guard(nullptr, Unreadable, nullptr);
  EXPECT_TRUE(guard.Forbidden(kNetworkClient, "192.168.1.21:80"));
  EXPECT_TRUE(guard.ForbiddenAddress(make_address("8.8.8.8")));
  EXPECT_FALSE(guard.Forbidden(kNetworkClient, "example.com:443"));
  EXPECT_FALSE(guard.Forbidden("127.0.0.1:1", "192.168.1.20"));
}

asio::awaitable<void> RunResolve(std::shared_ptr<Resolver> resolver, std::string host,
                                 std::optional<base::Result<Addresses>>* out) {
  auto op = resolver->Resolve(base::Context::Background(), std::move(host));
  out->emplace(co_await std::move(op));
}

TEST(ProxyGuardTest, SystemInterfacesAndResolver) {
  auto own = SystemInterfaceAddresses();
  ASSERT_TRUE(own) << own.error().Text();

  asio::io_context ioc;
  std::optional<base::Result<Addresses>> literal;
  std::optional<base::Result<Addresses>> local;
  auto resolver = std::make_shared<SystemResolver>();
  asio::co_spawn(ioc, RunResolve(resolver, "127.0.0.1", &literal), asio::detached);
  asio::co_spawn(ioc, RunResolve(resolver, "localhost", &local), asio::detached);
  ioc.run();
  ASSERT_TRUE(literal && *literal) << literal->error().Text();
  EXPECT_THAT(**literal, ElementsAre(make_address("127.0.0.1")));
  ASSERT_TRUE(local && *local) << local->error().Text();
  ASSERT_FALSE((*local)->empty());
  for (const auto& a : **local) EXPECT_TRUE(a.is_loopback()) << a.to_string();
}

// A plain dialler that records what it was asked for and connects only to loopback.
struct DialLog {
  std::vector<std::string> asked;
};

asio::awaitable<base::Result<tcp::socket>> RecordingDial(std::shared_ptr<DialLog> log,
                                                         base::Context, std::string address) {
  log->asked.push_back(address);
  auto executor = co_await asio::this_coro::executor;
  auto parts = SplitHostPort(address);
  if (!parts) co_return base::Fail(parts.error());
  if (parts->host != "127.0.0.1" && parts->host != "api.test") {
    co_return base::Fail("тест не соединяется с " + address);
  }
  tcp::socket socket(executor);
  tcp::endpoint to(make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(parts->port)));
  auto op = socket.async_connect(to, asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(op);
  if (ec) co_return base::Fail(ec.message());
  co_return std::move(socket);
}

asio::awaitable<void> RunDial(const Guard* guard, base::Context ctx, std::string address,
                              std::optional<base::Result<tcp::socket>>* out) {
  auto op = guard->Dial(std::move(ctx), std::move(address));
  out->emplace(co_await std::move(op));
}

class ProxyGuardDialTest : public ::testing::Test {
 protected:
  ProxyGuardDialTest()
      : acceptor_(ioc_, tcp::endpoint(make_address("127.0.0.1"), 0)),
        log_(std::make_shared<DialLog>()),
        guard_(std::make_shared<HostMapResolver>(std::map<std::string, Addresses>{
                   {"api.test", {make_address("127.0.0.1")}},
                   {"Mixed.Test", {make_address("192.168.1.21"), make_address("127.0.0.1")}},
                   {"lan.test", {make_address("192.168.1.21"), make_address("192.168.1.22")}},
                   {"own.test", {make_address("::ffff:192.168.1.20")}},
                   {"v6.test", {make_address("2001:db8::5")}},
                   {"empty.test", {}},
               }),
               OwnAddresses, [log = log_](base::Context ctx, std::string address) {
                 return RecordingDial(log, std::move(ctx), std::move(address));
               }) {}

  base::Result<tcp::socket> Dial(const base::Context& ctx, const std::string& address) {
    std::optional<base::Result<tcp::socket>> out;
    asio::co_spawn(ioc_, RunDial(&guard_, ctx, address, &out), asio::detached);
    ioc_.restart();
    ioc_.run();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : base::Fail("no result");
  }

  std::string Port() const { return std::to_string(acceptor_.local_endpoint().port()); }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::shared_ptr<DialLog> log_;
  Guard guard_;
};

TEST_F(ProxyGuardDialTest, LocalClientDialsPlainly) {
  base::Context local = WithClient(base::Context::Background(), "127.0.0.1:5555");
  auto conn = Dial(local, "api.test:" + Port());
  ASSERT_TRUE(conn) << conn.error().Text();
  EXPECT_TRUE(conn->is_open());
  EXPECT_THAT(log_->asked, ElementsAre("api.test:" + Port()));
}

TEST_F(ProxyGuardDialTest, NetworkClientIsRefusedThisMachine) {
  base::Context remote = WithClient(base::Context::Background(), std::string(kNetworkClient));
  // Names that resolve to this machine, wholly or in part: refused, nothing dialled.
  for (std::string name : {"api.test", "mixed.test", "own.test", "127.0.0.1"}) {
    auto conn = Dial(remote, name + ":" + Port());
    ASSERT_FALSE(conn) << name;
    EXPECT_TRUE(base::Is(conn.error(), ErrForbiddenTarget)) << conn.error().Text();
  }
  EXPECT_THAT(log_->asked, IsEmpty());

  // Elsewhere: the first address is dialled with the port.
  EXPECT_FALSE(Dial(remote, "lan.test:8080"));
  EXPECT_FALSE(Dial(remote, "v6.test:443"));
  EXPECT_THAT(log_->asked, ElementsAre("192.168.1.21:8080", "[2001:db8::5]:443"));
}

TEST_F(ProxyGuardDialTest, NetworkClientResolutionFailures) {
  base::Context remote = WithClient(base::Context::Background(), "garbage");
  const std::pair<std::string, std::string> cases[] = {
      {"nohost.test:80", "lookup nohost.test: no such host"},
      {"empty.test:80", "lookup empty.test: no such host"},
      {"no-port", "address no-port: missing port in address"},
  };
  for (const auto& [address, text] : cases) {
    auto conn = Dial(remote, address);
    ASSERT_FALSE(conn) << address;
    EXPECT_EQ(conn.error().Text(), text);
  }
  auto missing = Dial(remote, "empty.test:80");
  const DnsError* dns = base::As<DnsError>(missing.error());
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(dns->name, "empty.test");
  EXPECT_TRUE(dns->not_found);
  EXPECT_THAT(log_->asked, IsEmpty());

  auto [ctx, cancel] = base::Context::WithCancel(remote);
  cancel();
  auto canceled = Dial(ctx, "lan.test:80");
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled));
}

TEST(ProxyHostPortTest, SplitJoinAndParse) {
  struct Case {
    std::string_view in;
    std::string host, port, error;
  };
  const Case cases[] = {
      {"host:80", "host", "80", ""},
      {"host:", "host", "", ""},
      {"[::1]:443", "::1", "443", ""},
      {":80", "", "80", ""},
      {"host", "", "", "address host: missing port in address"},
      {"::1", "", "", "address ::1: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1]:80:1", "", "", "address [::1]:80:1: too many colons in address"},
      {"[a]b]:80", "", "", "address [a]b]:80: missing port in address"},
      {"a]:80", "", "", "address a]:80: unexpected ']' in address"},
      {"", "", "", "address : missing port in address"},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(got->host, c.host);
      EXPECT_EQ(got->port, c.port);
    } else {
      ASSERT_FALSE(got) << c.in;
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("api.test", "443"), "api.test:443");

  EXPECT_EQ(ParseIp("::ffff:10.0.0.1"), make_address("10.0.0.1"));
  EXPECT_EQ(ParseIp("2001:DB8::1"), make_address("2001:db8::1"));
  for (std::string_view bad :
       {"", "01.2.3.4", "1.2.3", "fe80::1%eth0", "[::1]", "example.com", "1.2.3.4 "}) {
    EXPECT_FALSE(ParseIp(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vantrell::proxy
