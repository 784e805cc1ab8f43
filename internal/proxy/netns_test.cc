// The local-address guard end to end: a client "from the network" lives in a network
// namespace joined to this one by a veth pair. Skipped where namespaces cannot be made.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "internal/proxy/proxy_testing.h"
#include "internal/proxy/server.h"

namespace vantrell::proxy {
namespace {

using namespace testing;  // NOLINT

bool Sh(const std::string& cmd) {
  auto r = base::Run(base::Context::Background(), {"sh", "-c", cmd});
  return r && r->exit_code == 0;
}

std::string ShOut(const std::string& cmd) {
  auto r = base::Run(base::Context::Background(), {"sh", "-c", cmd});
  return r ? r->output : "";
}

// Namespaces are named for the test process that made them; those of processes that no
// longer run are left over from a run that died, and go.
void RemoveLeftovers() {
  std::istringstream list(ShOut("ip netns list"));
  std::string line;
  while (std::getline(list, line)) {
    std::string name = line.substr(0, line.find(' '));
    if (name.rfind("vtns", 0) != 0) continue;
    std::string id = name.substr(4);
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (kill(std::stoi(id), 0) == 0 || errno != ESRCH) continue;
    Sh("ip link del vth" + id + " 2>/dev/null");
    Sh("ip netns del " + name + " 2>/dev/null");
  }
}

class NetworkClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !CommandExists("ip")) GTEST_SKIP() << "needs root and ip";
    RemoveLeftovers();
    std::string id = std::to_string(getpid());
    ns_ = "vtns" + id;
    host_if_ = "vth" + id;
    std::string peer = "vtc" + id;
    octet_ = std::to_string(10 + getpid() % 200);
    host_ip_ = "10.203." + octet_ + ".1";
    client_ip_ = "10.203." + octet_ + ".2";
    bool ok = Sh("ip netns add " + ns_) &&
              Sh("ip link add " + host_if_ + " type veth peer name " + peer) &&
              Sh("ip link set " + peer + " netns " + ns_) &&
              Sh("ip addr add " + host_ip_ + "/24 dev " + host_if_) &&
              Sh("ip link set " + host_if_ + " up") &&
              Sh("ip netns exec " + ns_ + " ip addr add " + client_ip_ + "/24 dev " + peer) &&
              Sh("ip netns exec " + ns_ + " ip link set " + peer + " up") &&
              Sh("ip netns exec " + ns_ + " ip link set lo up");
    if (!ok) {
      Cleanup();
      GTEST_SKIP() << "network namespaces are not available here";
    }
    made_ = true;
    // A watcher outside this process removes the namespace should the process die before
    // its TearDown.
    Sh("setsid sh -c 'while kill -0 " + std::to_string(getpid()) +
       " 2>/dev/null; do sleep 1; done; ip link del " + host_if_ + "; ip netns del " + ns_ +
       "' </dev/null >/dev/null 2>&1 &");
  }
  void TearDown() override {
    for (auto* s : {&server, &local_server}) {
      if (*s) {
        EXPECT_TRUE((*s)->Stop(base::Context::Background()).has_value());
      }
    }
    Cleanup();
  }
  void Cleanup() {
    Sh("ip link del " + host_if_ + " 2>/dev/null");
    Sh("ip netns del " + ns_ + " 2>/dev/null");
  }
  // The proxy listens on the host's end of the veth pair only: nothing else on the network
  // can reach it while the test runs.
  Options ProxyOptions(InterfaceLister lister = nullptr) {
    Options o;
    o.address = host_ip_;
    o.sink = recorder.Sink();
    o.resolver = MapResolver({{"evil.test", "127.0.0.1"}, {"localhost", "127.0.0.1"}});
    o.interface_lister = std::move(lister);
    o.on_client = [this](std::string_view host) {
      std::lock_guard lock(mu_);
      clients_.emplace_back(host);
    };
    o.timeouts.dial = 500ms;
    o.io_threads = 2;
    return o;
  }
  void StartProxy(InterfaceLister lister = nullptr) {
    server = New(ProxyOptions(std::move(lister)));
    auto st = server->Start();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    proxy_ = host_ip_ + ":" + std::to_string(server->BoundPort());
  }
  // The same proxy settings on the loopback address, for clients of this machine.
  void StartLocalProxy() {
    Options o = ProxyOptions();
    o.address = "127.0.0.1";
    local_server = New(std::move(o));
    auto st = local_server->Start();
    ASSERT_TRUE(st.has_value()) << st.error().Text();
  }
  // curl inside the namespace.
  std::string CurlFromNetwork(const std::string& url) {
    return ShOut("ip netns exec " + ns_ + " curl -s --max-time 10 -w ' %{http_code}' -x http://" +
                 proxy_ + " '" + url + "'");
  }

  std::string ns_, host_if_, octet_, host_ip_, client_ip_, proxy_;
  bool made_ = false;
  Recorder recorder;
  std::unique_ptr<Server> server;
  std::unique_ptr<Server> local_server;
  std::mutex mu_;
  std::vector<std::string> clients_;
};

TEST_F(NetworkClientTest, NetworkClientsCannotReachThisMachine) {
  Upstream up;
  StartProxy();
  std::string forbidden =
      "устройствам из сети нельзя обращаться через прокси к адресам этого компьютера";
  std::string up_port = std::to_string(up.port());
  // Names and literals of this machine are refused before anything is forwarded.
  EXPECT_EQ(CurlFromNetwork("http://LOCALHOST:" + up_port + "/hello"),
            "Vantrell: " + forbidden + "\n 403");
  EXPECT_EQ(CurlFromNetwork("http://127.0.0.2:" + up_port + "/hello"),
            "Vantrell: " + forbidden + "\n 403");
  EXPECT_EQ(CurlFromNetwork("http://" + host_ip_ + ":" + up_port + "/hello"),
            "Vantrell: " + forbidden + "\n 403");
  // A name that resolves to this machine is refused when it is dialled.
  EXPECT_EQ(CurlFromNetwork("http://evil.test:" + up_port + "/hello"), forbidden + "\n 502");
  {
    std::lock_guard lock(mu_);
    ASSERT_FALSE(clients_.empty());
    EXPECT_EQ(clients_.front(), client_ip_);  // shown as IPv4, not as a mapped address
  }
  // The refusal of a CONNECT is exact.
  std::string connect =
      ShOut("ip netns exec " + ns_ + " python3 -c \"import socket;s=socket.create_connection(('" +
            host_ip_ + "'," + std::to_string(server->BoundPort()) +
            "));s.sendall(b'CONNECT localhost:443 HTTP/1.1\\r\\n\\r\\n');d=b''\n"
            "while True:\n  b=s.recv(4096)\n  if not b: break\n  d+=b\nprint(repr(d))\"");
  EXPECT_EQ(
      connect,
      "b'HTTP/1.1 403 Forbidden\\r\\nContent-Length: 0\\r\\nConnection: close\\r\\n\\r\\n'\n");
  // The same requests from this machine are forwarded.
  StartLocalProxy();
  auto local = Curl({"-x", "http://127.0.0.1:" + std::to_string(local_server->BoundPort()),
                     "http://localhost:" + up_port + "/hello"});
  EXPECT_EQ(local.out, "hello");
  EXPECT_EQ(recorder.WaitFor(2).size(), 2u);  // the 502 and the local request
}

TEST_F(NetworkClientTest, AnUnreadableInterfaceListForbids) {
  StartProxy(
      []() -> base::Result<Addresses> { return base::Fail("getifaddrs: too many open files"); });
  std::string forbidden =
      "устройствам из сети нельзя обращаться через прокси к адресам этого компьютера";
  EXPECT_EQ(CurlFromNetwork("http://10.203." + octet_ + ".9:1/"),
            "Vantrell: " + forbidden + "\n 403");
}

}  // namespace
}  // namespace vantrell::proxy
