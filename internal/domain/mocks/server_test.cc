#include "internal/domain/mocks/server.h"

#include <gtest/gtest.h>

namespace vantrell::domain::mocks {
namespace {

Endpoint Ep(std::string id, std::string name, std::string path, std::string folder = "",
            bool enabled = true) {
  Endpoint e;
  e.id = ID(std::move(id));
  e.name = std::move(name);
  e.enabled = enabled;
  e.match.path = std::move(path);
  e.response.status = 200;
  e.folder = std::move(folder);
  return e;
}

Server Srv(std::string name, int64_t port, std::vector<Endpoint> eps = {}) {
  Server s;
  s.id = ServerID("s1");
  s.name = std::move(name);
  s.port = port;
  s.endpoints = std::move(eps);
  return s;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MockServerValidate, NamesPortsAndEndpointsInOrder) {
  struct Case {
    Server server;
    const base::Error* want;  // null: valid
  };
  const Case cases[] = {
      {Srv(Repeat("я", 128), 1), nullptr},
      {Srv(Repeat("я", 129), 1), &ErrServerNameTooLong},
      {Srv("   ", 9091), &ErrServerNameEmpty},
      {Srv("a", 65535), nullptr},
      {Srv("a", 0), &ErrPortOutOfRange},
      {Srv("a", -1), &ErrPortOutOfRange},
      {Srv("a", 65536), &ErrPortOutOfRange},
      // The identity check comes before the second endpoint's own (failing) rule check.
      {Srv("a", 1, {Ep("e", "x", "/a"), Ep("e", "", "bad")}), &ErrDuplicateEndpointID},
      {Srv("a", 1, {Ep("e", "x", "/a"), Ep("f", "y", "no-slash")}), &ErrMockPathInvalid},
  };
  for (const Case& c : cases) {
    base::Status st = c.server.Validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(st) << c.server.name << ": " << st.error().Text();
    } else {
      ASSERT_FALSE(st) << c.server.name;
      EXPECT_TRUE(base::Is(st.error(), *c.want)) << st.error().Text();
    }
  }
  base::Status unnamed = Srv("a", 1, {Ep("e", "", "/a")}).Validate();
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().Text(), "ручка «»: имя мока не может быть пустым");
  EXPECT_TRUE(base::Is(unnamed.error(), ErrMockNameEmpty));
}

TEST(MockServerNormalize, EmptiesHostsAndTrimsFolders) {
  Endpoint e = Ep("e", " users ", "/u", "  /api/v1/ ");
  e.match.host = "Example.com";
  Server s = Srv("  Orders ", 9091, {e}).Normalize();
  EXPECT_EQ(s.name, "Orders");
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_EQ(s.endpoints[0].match.host, "");
  EXPECT_EQ(s.endpoints[0].folder, "api/v1");
  EXPECT_EQ(s.endpoints[0].name, "users");
  // Any host then matches.
  EXPECT_TRUE(s.Respond("GET", "/u"));
}

TEST(MockServerRespond, OnlyEnabledEndpointsAnswer) {
  Server s = Srv("a", 1, {Ep("off", "off", "/x", "", false), Ep("any", "any", "/*")});
  std::optional<Rule> r = s.Respond("GET", "/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id.String(), "any");
  Server none = Srv("a", 1, {Ep("off", "off", "/x", "", false)});
  EXPECT_FALSE(none.Respond("GET", "/x"));
}

TEST(MockServerEndpointsIn, SelectsAFolderAndItsSubfoldersOnly) {
  Server s = Srv("a", 1,
                 {Ep("1", "a", "/a", "api"), Ep("2", "b", "/b", "api/v1"),
                  Ep("3", "c", "/c", "apix"), Ep("4", "d", "/d", "")});
  auto ids = [](const std::vector<Endpoint>& eps) {
    std::string out;
    for (const Endpoint& e : eps) out += e.id.String();
    return out;
  };
  EXPECT_EQ(ids(s.EndpointsIn("api")), "12");
  EXPECT_EQ(ids(s.EndpointsIn("/api/")), "12");
  EXPECT_EQ(ids(s.EndpointsIn("")), "1234");
  EXPECT_TRUE(s.FindEndpoint(ID("3")));
  EXPECT_FALSE(s.FindEndpoint(ID("9")));
}

TEST(MockServerErrors, TextsOfPortConflictsAndFolderNames) {
  EXPECT_EQ((PortConflictError{9090, std::string(kProxyPortOwner)}.Text()),
            "порт 9090 уже занят: прокси Vantrell");
  base::Error e = PortConflictError{9092, ServerPortOwner("Новый мок-сервер")}.ToError();
  EXPECT_EQ(e.Text(), "порт 9092 уже занят: мок-сервер «Новый мок-сервер»");
  ASSERT_NE(e.Payload<PortConflictError>(), nullptr);
  EXPECT_EQ(ErrPortOutOfRange.Text(), "порт должен быть числом от 1 до 65535");
  EXPECT_TRUE(base::Is(ValidateFolderName("  ").error(), ErrFolderNameEmpty));
  EXPECT_TRUE(base::Is(ValidateFolderName(Repeat("ж", 129)).error(), ErrFolderNameTooLong));
  EXPECT_TRUE(ValidateFolderName(Repeat("ж", 128)));
}

}  // namespace
}  // namespace vantrell::domain::mocks
