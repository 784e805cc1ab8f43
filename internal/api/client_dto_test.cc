#include "internal/api/client_dto.h"

#include <gtest/gtest.h>

namespace vantrell::api {
namespace {

namespace apiclient = domain::apiclient;

TEST(ClientDTOTest, RecordsWriteEveryKeyAndListsAsArrays) {
  RequestDTO read;
  ASSERT_TRUE(FromJson(
      *json::Parse(R"({"id":"r1","name":"N","query":null,"auth":{"type":"basic"}})"), "", read));
  EXPECT_EQ(read.request.auth.type, "basic");
  EXPECT_EQ(json::Write(ToJson(RequestDTO{read.request.Normalize()}), json::Indent::kNone),
            R"({"id":"r1","name":"N","method":"GET","url":"","query":[],"headers":[],)"
            R"("body":{"mode":"none","text":"","form":[]},"auth":{"type":"basic","token":"",)"
            R"("username":"","password":"","key":"","value":"","in":""},"settings":)"
            R"({"timeoutMs":30000,"followRedirects":false,"insecureTls":false},"notes":""})");

  EnvironmentDTO env;
  ASSERT_TRUE(
      FromJson(*json::Parse(R"({"name":"E","variables":[{"key":"k","secret":true}]})"), "", env));
  EXPECT_EQ(
      json::Write(ToJson(env), json::Indent::kNone),
      R"({"id":"","name":"E","variables":[{"key":"k","value":"","enabled":false,"secret":true}]})");

  apiclient::Node folder{"folder:a", "folder", "a", "a", "", "", {}};
  folder.children.push_back({"r", "request", "R", "a", "GET", "u", {}});
  EXPECT_EQ(json::Write(ToJson(ToCollectionNodeDTOs({folder})), json::Indent::kNone),
            R"([{"id":"folder:a","kind":"folder","name":"a","path":"a","method":"","url":"",)"
            R"("children":[{"id":"r","kind":"request","name":"R","path":"a","method":"GET",)"
            R"("url":"u","children":[]}]}])");

  RequestDTO wrong;
  EXPECT_FALSE(FromJson(*json::Parse(R"({"query":"x"})"), "request", wrong));
}

}  // namespace
}  // namespace vantrell::api
