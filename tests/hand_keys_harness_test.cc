// Keys a user wrote by hand inside the elements of a workspace file's arrays (a header, an
// assertion, an environment's variable), end to end: the harness runs the real back end, the
// file is edited as a user would, and the page's own calls rewrite it. Each hand-added key
// stays in its element, in place, whatever became of the array; the file is compared byte
// for byte with what the hand-edited one turns into.
#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "tests/harness_fixture.h"

// Its own namespace: the tests are built as unity files.
namespace vantrell::testing::hand_keys {
namespace {

std::string Str(const json::Value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// The value at `path` below `v` (objects only).
json::Value& At(json::Value& v, const std::vector<std::string>& path) {
  json::Value* at = &v;
  for (const std::string& key : path) at = &at->as_object()[key];
  return *at;
}

// `o` with `key` set to `value` right after `after`.
json::Object InsertAfter(const json::Object& o, const std::string& after, const std::string& key,
                         const json::Value& value) {
  json::Object out;
  for (const auto& kv : o) {
    out.emplace(kv.key(), kv.value());
    if (kv.key() == after) out.emplace(key, value);
  }
  return out;
}

// The file as the program writes it: two-space JSON and a line feed.
std::string FileText(const json::Value& v) { return json::Write(v) + "\n"; }

// The keys written by hand into element `i`: one at its top, one after its first key and one
// at its end for the first element; one after the first key for the others.
json::Object WithHandKeys(const json::Object& element, size_t i) {
  json::Object out;
  if (i == 0) out.emplace("comment", "written by hand");
  bool first = true;
  for (const auto& kv : element) {
    out.emplace(kv.key(), kv.value());
    if (first) out.emplace("x-note", "note " + std::to_string(i));
    first = false;
  }
  if (i == 0) out.emplace("x-end", json::Array{1, 2});
  return out;
}

bool HasHandKeys(const json::Value& element) {
  for (const char* key : {"comment", "x-note", "x-end"}) {
    if (element.as_object().contains(key)) return true;
  }
  return false;
}

// One array of one file kind: how the page makes, reads and saves the item, where the array
// stands in the page's record and in the file, and the key that tells its elements apart.
struct Kind {
  std::string name;
  std::string folder;  // the store's folder in the workspace
  // Makes an item named `name` whose array holds the three elements; its identifier.
  std::function<std::string(const std::string& name, const json::Array& elements)> make;
  std::function<json::Value(const std::string& id)> get;
  std::function<void(const json::Value& record)> save;
  std::vector<std::string> record_path, file_path;
  std::string identity;  // the element key that differs between the elements
  // Element `n` as the page writes it, its identity key set to `id`.
  std::function<json::Value(const std::string& id, int n)> element;
  bool absent_when_empty = false;  // the file leaves the array out when it is empty
  // A rewrite by another call of the page (a pause, a rename), and what it does to the file.
  std::function<void(const std::string& id)> touch;
  std::function<void(json::Value& file)> touched;
};

class HandKeysHarnessTest : public HarnessIntegrationTest {
 protected:
  void SetUp() override {
    HarnessIntegrationTest::SetUp();
    fs::create_directories(root_ / "home" / "Projects");
    json::Value ws = Call("WorkspaceService.Create",
                          Args({json::Value((root_ / "home" / "Projects").string()), "Demo"}));
    dir_ = Str(ws.at("directory"));
  }

  // The file below `folder` that holds `id`, relative to the workspace.
  std::string FileOf(const std::string& folder, const std::string& id) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(dir_) / folder)) {
      if (!e.is_regular_file() || e.path().extension() != ".json") continue;
      auto v = json::Parse(ReadFile(e.path()));
      if (v && v->is_object() && v->as_object().contains("id") && Str(v->at("id")) == id) {
        return fs::relative(e.path(), dir_).string();
      }
    }
    ADD_FAILURE() << "no file holds " << id << " in " << folder;
    return "";
  }

  std::vector<Kind> Kinds() {
    auto pair = [](const std::string& key, int n) {
      return json::Value(json::Object{{"key", key},
                                      {"value", "v" + std::to_string(n)},
                                      {"enabled", n != 1},
                                      {"description", n == 2 ? "described" : ""}});
    };
    auto header = [](const std::string& name, int n) {
      return json::Value(json::Object{{"name", name}, {"value", "v" + std::to_string(n)}});
    };
    auto assertion = [](const std::string& target, int n) {
      return json::Value(json::Object{{"kind", "header"},
                                      {"target", target},
                                      {"operator", "equals"},
                                      {"value", "v" + std::to_string(n)}});
    };
    auto variable = [](const std::string& key, int n) {
      return json::Value(json::Object{{"key", key},
                                      {"value", "v" + std::to_string(n)},
                                      {"enabled", n != 1},
                                      {"secret", false}});
    };
    // Requests: saved through the collections.
    auto make_request = [this](const std::vector<std::string>& path) {
      return [this, path](const std::string& name, const json::Array& elements) {
        json::Value r = Call("ClientService.NewRequest", Args({json::Value(name)}));
        r.as_object()["name"] = name;
        r.as_object()["url"] = "http://127.0.0.1:1/";
        if (path.front() == "body") At(r, {"body", "mode"}) = "form";
        At(r, path) = elements;
        return Str(Call("ClientService.SaveRequest", Args({json::Value(""), r})).at("id"));
      };
    };
    auto get_request = [this](const std::string& id) {
      return Call("ClientService.GetRequest", Args({json::Value(id)}));
    };
    auto save_request = [this](const json::Value& r) {
      Call("ClientService.SaveRequest", Args({json::Value(""), r}));
    };
    auto rename_request = [this, get_request, save_request](const std::string& id) {
      json::Value r = get_request(id);
      r.as_object()["name"] = Str(r.at("name")) + " renamed";
      save_request(r);
    };
    auto renamed = [](json::Value& file) {
      file.as_object()["name"] = Str(file.at("name")) + " renamed";
    };
    // Monitors: made paused, so that nothing is checked; a pause is a rewrite of its own.
    auto make_monitor = [this](const std::vector<std::string>& path) {
      return [this, path](const std::string& name, const json::Array& elements) {
        json::Value m = Call("MonitoringService.Draft");
        m.as_object()["name"] = name;
        m.as_object()["paused"] = true;
        At(m, {"request", "url"}) = "http://127.0.0.1:1/";
        At(m, path) = elements;
        return Str(Call("MonitoringService.Save", Args({json::Value(""), m})).at("id"));
      };
    };
    auto get_monitor = [this](const std::string& id) {
      return Call("MonitoringService.Get", Args({json::Value(id)}));
    };
    auto save_monitor = [this](const json::Value& m) {
      Call("MonitoringService.Save", Args({m.at("folder"), m}));
    };
    auto unpause = [this](const std::string& id) {
      Call("MonitoringService.SetPaused", Args({json::Array{json::Value(id)}, false}));
    };
    auto unpaused = [](json::Value& file) { file.as_object().erase("paused"); };
    // Mock rules and the endpoints of one mock server.
    auto find = [](const json::Value& list, const std::string& id) {
      for (const json::Value& v : list.as_array()) {
        if (Str(v.at("id")) == id) return v;
      }
      ADD_FAILURE() << "not listed: " << id;
      return json::Value();
    };
    auto disabled = [](json::Value& file) { file.as_object()["enabled"] = false; };
    const std::string server = Str(Call("MockServerService.Create", Args({"shop"})).at("id"));

    return {
        {"request headers",
         "collections",
         make_request({"headers"}),
         get_request,
         save_request,
         {"headers"},
         {"headers"},
         "key",
         pair,
         false,
         rename_request,
         renamed},
        {"request query",
         "collections",
         make_request({"query"}),
         get_request,
         save_request,
         {"query"},
         {"query"},
         "key",
         pair,
         false,
         rename_request,
         renamed},
        {"request form",
         "collections",
         make_request({"body", "form"}),
         get_request,
         save_request,
         {"body", "form"},
         {"body", "form"},
         "key",
         pair,
         true,
         rename_request,
         renamed},
        {"monitor request headers",
         "monitors",
         make_monitor({"request", "headers"}),
         get_monitor,
         save_monitor,
         {"request", "headers"},
         {"request", "headers"},
         "key",
         pair,
         false,
         unpause,
         unpaused},
        {"monitor assertions",
         "monitors",
         make_monitor({"assertions"}),
         get_monitor,
         save_monitor,
         {"assertions"},
         {"assertions"},
         "target",
         assertion,
         false,
         unpause,
         unpaused},
        {"environment variables",
         "environments",
         [this](const std::string& name, const json::Array& elements) {
           return Str(
               Call("ClientService.SaveEnvironment",
                    Args({json::Object{{"id", ""}, {"name", name}, {"variables", elements}}}))
                   .at("id"));
         },
         [this, find](const std::string& id) {
           return find(Call("ClientService.Environments"), id);
         },
         [this](const json::Value& e) { Call("ClientService.SaveEnvironment", Args({e})); },
         {"variables"},
         {"variables"},
         "key",
         variable,
         false,
         nullptr,
         nullptr},
        {"mock rule headers",
         "mocks",
         [this](const std::string& name, const json::Array& elements) {
           json::Value m = Call("MocksService.New");
           m.as_object()["name"] = name;
           m.as_object()["headers"] = elements;
           return Str(Call("MocksService.Save", Args({m})).at("id"));
         },
         [this, find](const std::string& id) { return find(Call("MocksService.List"), id); },
         [this](const json::Value& m) { Call("MocksService.Save", Args({m})); },
         {"headers"},
         {"response", "headers"},
         "name",
         header,
         false,
         [this](const std::string& id) {
           Call("MocksService.SetEnabled", Args({json::Value(id), false}));
         },
         disabled},
        {"endpoint headers",
         "mock-servers",
         [this, server, find](const std::string& name, const json::Array& elements) {
           json::Value e = Call("MockServerService.NewEndpoint");
           e.as_object()["name"] = name;
           e.as_object()["path"] = "/" + std::to_string(std::hash<std::string>()(name));
           e.as_object()["headers"] = elements;
           json::Value s = Call("MockServerService.SaveEndpoint", Args({json::Value(server), e}));
           for (const json::Value& saved : s.at("endpoints").as_array()) {
             if (Str(saved.at("name")) == name) return Str(saved.at("id"));
           }
           ADD_FAILURE() << "no endpoint " << name;
           return std::string();
         },
         [this, server, find](const std::string& id) {
           return find(find(Call("MockServerService.List"), server).at("endpoints"), id);
         },
         [this, server](const json::Value& e) {
           Call("MockServerService.SaveEndpoint", Args({json::Value(server), e}));
         },
         {"headers"},
         {"response", "headers"},
         "name",
         header,
         false,
         [this, server](const std::string& id) {
           Call("MockServerService.SetEndpointEnabled",
                Args({json::Value(server), json::Value(id), false}));
         },
         disabled},
    };
  }

  std::string dir_;
};

// What the page does to the array before it saves, and what that does to the hand-edited
// file's array (its elements as they stand in the file, hand-added keys included).
struct Edit {
  std::string name;
  std::function<void(json::Array& record, const Kind& kind)> page;
  std::function<void(json::Array& file, const json::Array& written)> file;
};

TEST_F(HandKeysHarnessTest, KeysAddedInsideArrayElementsStayInPlaceThroughEveryRewrite) {
  const std::vector<Kind> kinds = Kinds();
  const std::vector<Edit> edits = {
      {"saved unchanged", [](json::Array&, const Kind&) {},
       [](json::Array&, const json::Array&) {}},
      {"a value edited in place",
       [](json::Array& a, const Kind&) { a[1].as_object()["value"] = "edited"; },
       [](json::Array& a, const json::Array&) { a[1].as_object()["value"] = "edited"; }},
      {"reordered", [](json::Array& a, const Kind&) { std::reverse(a.begin(), a.end()); },
       [](json::Array& a, const json::Array&) { std::reverse(a.begin(), a.end()); }},
      // The removed element takes its keys away.
      {"the first removed", [](json::Array& a, const Kind&) { a.erase(a.begin()); },
       [](json::Array& a, const json::Array&) { a.erase(a.begin()); }},
      // The added element gets none, though it takes the first one's place.
      {"one added in the first one's place",
       [](json::Array& a, const Kind& kind) { a[0] = kind.element("added", 0); },
       [](json::Array& a, const json::Array& written) {
         EXPECT_FALSE(HasHandKeys(written.at(0))) << Compact(written.at(0));
         a[0] = written.at(0);
       }},
      {"one added at the end",
       [](json::Array& a, const Kind& kind) { a.push_back(kind.element("added", 3)); },
       [](json::Array& a, const json::Array& written) {
         EXPECT_FALSE(HasHandKeys(written.at(3))) << Compact(written.at(3));
         a.push_back(written.at(3));
       }},
      {"emptied", [](json::Array& a, const Kind&) { a.clear(); },
       [](json::Array& a, const json::Array&) { a.clear(); }},
  };
  int n = 0;
  for (const Kind& kind : kinds) {
    const json::Array elements = {kind.element("A", 0), kind.element("B", 1), kind.element("C", 2)};
    auto hand_edit = [&](const std::string& rel) {
      auto doc = json::Parse(ReadFile(fs::path(dir_) / rel));
      EXPECT_TRUE(doc) << rel;
      if (!doc) return json::Value();
      json::Array& array = At(*doc, kind.file_path).as_array();
      EXPECT_EQ(array.size(), 3u) << kind.name;
      for (size_t i = 0; i < array.size(); ++i) array[i] = WithHandKeys(array[i].as_object(), i);
      // One at the file's top too, after the first key.
      json::Value hand =
          InsertAfter(doc->as_object(), doc->as_object().begin()->key(), "owner", "team");
      std::ofstream(fs::path(dir_) / rel, std::ios::trunc) << FileText(hand);
      return hand;
    };
    for (const Edit& edit : edits) {
      SCOPED_TRACE(kind.name + ": " + edit.name);
      const std::string id = kind.make(kind.name + " " + std::to_string(++n), elements);
      const std::string rel = FileOf(kind.folder, id);
      json::Value want = hand_edit(rel);
      json::Value record = kind.get(id);
      edit.page(At(record, kind.record_path).as_array(), kind);
      kind.save(record);
      const std::string text = ReadFile(fs::path(dir_) / rel);
      auto written = json::Parse(text);
      ASSERT_TRUE(written) << text;
      json::Value* written_array = written->as_object().contains(kind.file_path.front())
                                       ? &At(*written, kind.file_path)
                                       : nullptr;
      json::Array& array = At(want, kind.file_path).as_array();
      edit.file(array, written_array && written_array->is_array() ? written_array->as_array()
                                                                  : json::Array());
      if (array.empty() && kind.absent_when_empty) {
        json::Value& parent =
            At(want, std::vector<std::string>(kind.file_path.begin(), kind.file_path.end() - 1));
        parent.as_object().erase(kind.file_path.back());
      }
      EXPECT_EQ(text, FileText(want));
    }
    if (!kind.touch) continue;
    // Another rewrite of the page's (a pause, a rename) keeps every element's keys as well.
    SCOPED_TRACE(kind.name + ": touched");
    const std::string id = kind.make(kind.name + " " + std::to_string(++n), elements);
    json::Value want = hand_edit(FileOf(kind.folder, id));
    kind.touch(id);
    kind.touched(want);
    EXPECT_EQ(ReadFile(fs::path(dir_) / FileOf(kind.folder, id)), FileText(want));
  }
}

}  // namespace
}  // namespace vantrell::testing::hand_keys
