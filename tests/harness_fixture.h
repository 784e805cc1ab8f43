// A fixture that runs the harness as a child process, driven through its own commands,
// with HOME and the XDG folders in a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/process.h"
#include "tests/child.h"

namespace vantrell::testing {

namespace fs = std::filesystem;
namespace json = base::json;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The compact JSON text of `v`: a whole argument list as written out.
inline std::string Compact(const json::Value& v) { return json::Write(v, json::Indent::kNone); }

// The argument list of a call with one argument.
inline std::string Arg(const json::Value& v) { return "[" + Compact(v) + "]"; }

// The argument list of a call with these arguments.
inline std::string Args(std::initializer_list<json::Value> values) {
  json::Array a;
  for (const auto& v : values) a.push_back(v);
  return Compact(a);
}

// What an outside program (curl, git) printed and how it ended.
struct Got {
  int code = -1;
  std::string out;
};
inline Got Tool(std::vector<std::string> argv) {
  auto r = base::Run(base::Context::Background(), argv);
  if (!r) return {-1, r.error().Text()};
  return {r->exit_code, r->output};
}

struct Output {
  int code = -1;
  std::string text;
};

class HarnessIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vt-harness-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    home_ = (root_ / "home").string();
    Serve();
  }
  void TearDown() override {
    if (serve_) {
      serve_->CloseStdin();
      EXPECT_EQ(serve_->Wait(), 0);
    }
    fs::remove_all(root_);
  }

  std::map<std::string, std::string> Env() const {
    std::map<std::string, std::string> env = {{"HOME", home_},
                                              {"XDG_DATA_HOME", (root_ / "data").string()},
                                              {"XDG_CONFIG_HOME", (root_ / "config").string()},
                                              {"XDG_CACHE_HOME", (root_ / "cache").string()},
                                              {"TZ", "Europe/Moscow"}};
    for (const auto& [k, v] : extra_env_) env[k] = v;
    return env;
  }

  void Serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {VANTRELL_HARNESS, "serve"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = Child::Start(argv, Env());
    ASSERT_TRUE(child) << child.error().Text();
    serve_.emplace(std::move(*child));
    auto line = serve_->ReadLine();
    ASSERT_TRUE(line) << "the harness printed nothing";
    auto ready = json::Parse(*line);
    ASSERT_TRUE(ready && ready->is_object()) << *line;
    bridge_ = std::string(ready->at("bridge").as_string());
    page_ = std::string(ready->at("page").as_string());
  }

  void Stop() {
    serve_->CloseStdin();
    EXPECT_EQ(serve_->Wait(), 0);
    serve_.reset();
  }

  Output Run(std::vector<std::string> args) {
    args.insert(args.begin(), VANTRELL_HARNESS);
    auto r = base::Run(base::Context::Background(), args);
    EXPECT_TRUE(r) << r.error().Text();
    if (!r) return {};
    return {r->exit_code, r->output};
  }

  // The result of a successful call, parsed.
  json::Value Call(const std::string& method, const std::string& args = "[]") {
    Output out = Run({"call", bridge_, method, args});
    EXPECT_EQ(out.code, 0) << method << ": " << out.text;
    auto v = json::Parse(out.text);
    EXPECT_TRUE(v) << out.text;
    return v ? *v : json::Value();
  }
  // The error text of a failing call.
  std::string CallError(const std::string& method, const std::string& args = "[]") {
    Output out = Run({"call", bridge_, method, args});
    EXPECT_EQ(out.code, 1) << method << ": " << out.text;
    std::string text = out.text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    EXPECT_EQ(text.rfind("error: ", 0), 0u) << text;
    return text.substr(std::min<size_t>(7, text.size()));
  }
  void Dialog(const std::string& answer) {
    Output out = Run({"dialog", bridge_, answer});
    EXPECT_EQ(out.code, 0) << out.text;
  }
  json::Value Recorded() {
    Output out = Run({"recorded", bridge_});
    EXPECT_EQ(out.code, 0) << out.text;
    return json::Parse(out.text).value_or(json::Value());
  }

  // An `events` child that is listening once this returns.
  Child Events() {
    auto child = Child::Start({VANTRELL_HARNESS, "events", bridge_});
    EXPECT_TRUE(child);
    auto ready = child->ReadErrLine();
    EXPECT_EQ(ready.value_or(""), "подключено");
    return std::move(*child);
  }
  static std::pair<std::string, json::Value> Next(Child& events) {
    auto line = events.ReadLine();
    EXPECT_TRUE(line) << "no event arrived";
    if (!line) return {};
    auto v = json::Parse(*line);
    EXPECT_TRUE(v && v->is_object()) << *line;
    if (!v || !v->is_object()) return {};
    return {std::string(v->at("event").as_string()), v->at("data")};
  }
  // Reads events up to the first one named `name` (at most `limit` of them); its data.
  static json::Value Until(Child& events, const std::string& name, int limit = 200) {
    for (int i = 0; i < limit; ++i) {
      auto [event, data] = Next(events);
      if (event.empty()) break;
      if (event == name) return data;
    }
    ADD_FAILURE() << "no event " << name;
    return json::Value();
  }
  static std::string Names(Child& events, int n) {
    std::string names;
    for (int i = 0; i < n; ++i) names += (i ? " " : "") + Next(events).first;
    return names;
  }

  fs::path root_;
  std::string home_;
  std::map<std::string, std::string> extra_env_;  // set before SetUp starts the harness
  std::optional<Child> serve_;
  std::string bridge_, page_;
};

}  // namespace vantrell::testing
