#include "internal/platform/netinfo/netinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <string>
#include <vector>

namespace vantrell::platform::netinfo {
namespace {

// A hand-made interface list in getifaddrs form.
class FakeInterfaces {
 public:
  void Add(const char* name, const char* ip, unsigned flags = IFF_UP) {
    Entry& e = entries_.emplace_back();
    e.name = name;
    if (inet_pton(AF_INET, ip, &e.v4.sin_addr) == 1) {
      e.v4.sin_family = AF_INET;
      e.item.ifa_addr = reinterpret_cast<sockaddr*>(&e.v4);
    } else if (inet_pton(AF_INET6, ip, &e.v6.sin6_addr) == 1) {
      e.v6.sin6_family = AF_INET6;
      e.item.ifa_addr = reinterpret_cast<sockaddr*>(&e.v6);
    }
    e.item.ifa_name = e.name.data();
    e.item.ifa_flags = flags;
    if (entries_.size() > 1) entries_[entries_.size() - 2].item.ifa_next = &e.item;
  }
  const ifaddrs* list() const { return entries_.empty() ? nullptr : &entries_.front().item; }

 private:
  struct Entry {
    std::string name;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    ifaddrs item{};
  };
  std::deque<Entry> entries_;  // stable addresses for the links
};

std::vector<std::string> Flat(const std::vector<Address>& list) {
  std::vector<std::string> out;
  for (const Address& a : list) out.push_back(a.interface + " " + a.ip);
  return out;
}

TEST(NetinfoUsableAddresses, PreferredInterfacesFirstThenPrivateThenByName) {
  FakeInterfaces f;
  f.Add("tun0", "10.8.0.2");
  f.Add("docker0", "172.17.0.1");
  f.Add("wlp2s0", "192.168.1.20");
  f.Add("zz1", "8.8.4.4");
  f.Add("eth0", "203.0.113.5");
  f.Add("eth0", "10.0.0.7");
  f.Add("enp3s0", "192.168.5.1");
  f.Add("enp3s0", "192.168.5.0");
  EXPECT_EQ(Flat(UsableAddresses(f.list())),
            (std::vector<std::string>{"enp3s0 192.168.5.1", "enp3s0 192.168.5.0", "eth0 10.0.0.7",
                                      "wlp2s0 192.168.1.20", "eth0 203.0.113.5",
                                      "docker0 172.17.0.1", "tun0 10.8.0.2", "zz1 8.8.4.4"}));
}

TEST(NetinfoUsableAddresses, LeavesOutWhatDevicesCannotUse) {
  FakeInterfaces f;
  f.Add("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK);
  f.Add("eth0", "169.254.10.1");  // link-local
  f.Add("eth0", "fe80::1");
  f.Add("eth0", "2001:db8::1");
  f.Add("eth1", "192.168.0.9", 0);  // down
  f.Add("eth0", "127.0.0.5");
  f.Add("eth0", "::ffff:192.168.7.7");  // IPv4-mapped counts as IPv4
  f.Add("eth0", "::ffff:169.254.1.1");
  f.Add("eth2", "not an address");  // no address at all
  EXPECT_EQ(Flat(UsableAddresses(f.list())), (std::vector<std::string>{"eth0 192.168.7.7"}));
  EXPECT_TRUE(UsableAddresses(nullptr).empty());
}

TEST(NetinfoLocalAddresses, ListsOnlyUsableAddresses) {
  auto list = LocalAddresses();
  ASSERT_TRUE(list) << list.error().Text();
  for (const Address& a : *list) {
    EXPECT_NE(a.interface, "lo");
    EXPECT_FALSE(IsLoopback(a.ip)) << a.ip;
    in_addr v4{};
    EXPECT_EQ(inet_pton(AF_INET, a.ip.c_str(), &v4), 1) << a.ip;
  }
}

TEST(NetinfoRank, PrefixAndPrivateRange) {
  struct Case {
    const char* name;
    const char* ip;
    int rank;
  } cases[] = {
      {"wlp2s0", "192.168.1.20", 0}, {"en0", "172.31.255.1", 0}, {"eth0", "8.8.8.8", 1},
      {"eth0", "172.32.0.1", 1},     {"docker0", "10.1.1.1", 2}, {"br-1", "172.15.0.1", 3},
      {"e", "192.168.0.1", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Rank(c.name, c.ip), c.rank) << c.name << " " << c.ip;
}

TEST(NetinfoIsLoopback, NamesAndLiterals) {
  for (const char* yes :
       {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "[::1]", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopback(yes)) << yes;
  }
  for (const char* no : {"", "0.0.0.0", "128.0.0.1", "::", "localhost.", "a.localhost",
                         "example.test", "192.168.1.1", "[127.0.0.1]", "127.0.0.1:80"}) {
    EXPECT_FALSE(IsLoopback(no)) << no;
  }
}

}  // namespace
}  // namespace vantrell::platform::netinfo
