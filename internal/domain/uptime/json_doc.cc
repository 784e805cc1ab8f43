#include "internal/domain/uptime/json_doc.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>

#include "internal/base/json.h"
#include "internal/base/text.h"

namespace vantrell::domain::uptime {

// Builds the flat node list from the parser's events.
struct JsonDocBuilder {
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);

  JsonDoc doc;
  std::vector<int> open;  // containers being filled
  std::string key;        // the pending member name of the innermost object
  std::string part;       // string, key or number text arriving in pieces

  int Add(JsonDoc::Kind kind, std::string text) {
    int id = static_cast<int>(doc.nodes_.size());
    doc.nodes_.push_back(JsonDoc::Node{kind, std::move(text), {}});
    if (!open.empty()) {
      auto& parent = doc.nodes_[open.back()];
      parent.children.emplace_back(parent.kind == JsonDoc::Kind::kObject ? std::move(key) : "", id);
      key.clear();
    }
    return id;
  }
  std::string Take(string_view last) {
    part.append(last.data(), last.size());
    return std::exchange(part, {});
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    open.push_back(Add(JsonDoc::Kind::kArray, ""));
    return true;
  }
  bool on_array_end(size_t, error_code&) {
    open.pop_back();
    return true;
  }
  bool on_object_begin(error_code&) {
    open.push_back(Add(JsonDoc::Kind::kObject, ""));
    return true;
  }
  bool on_object_end(size_t, error_code&) {
    open.pop_back();
    return true;
  }
  bool on_string_part(string_view s, size_t, error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, size_t, error_code&) {
    Add(JsonDoc::Kind::kString, base::ToValidUtf8(Take(s)));
    return true;
  }
  bool on_key_part(string_view s, size_t, error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, size_t, error_code&) {
    key = base::ToValidUtf8(Take(s));
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t, string_view s, error_code&) {
    Add(JsonDoc::Kind::kNumber, Take(s));
    return true;
  }
  bool on_uint64(uint64_t, string_view s, error_code&) {
    Add(JsonDoc::Kind::kNumber, Take(s));
    return true;
  }
  bool on_double(double, string_view s, error_code&) {
    Add(JsonDoc::Kind::kNumber, Take(s));
    return true;
  }
  bool on_bool(bool b, error_code&) {
    Add(JsonDoc::Kind::kBool, b ? "true" : "false");
    return true;
  }
  bool on_null(error_code&) {
    Add(JsonDoc::Kind::kNull, "null");
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

std::optional<JsonDoc> JsonDoc::Decode(std::string_view body) {
  boost::json::parse_options opt;
  opt.max_depth = kMaxJSONDepth;
  opt.allow_invalid_utf8 = true;
  boost::json::basic_parser<JsonDocBuilder> p(opt);
  boost::system::error_code ec;
  // Leading white space belongs to the value; the parser stops after the first value, and
  // whatever follows it is left unread.
  p.write_some(false, body.data(), body.size(), ec);
  if (!p.done()) return std::nullopt;
  return std::move(p.handler().doc);
}

int JsonDoc::Find(const std::vector<PathStep>& steps) const {
  if (nodes_.empty()) return -1;
  int at = 0;
  for (const auto& step : steps) {
    const Node& n = nodes_[at];
    if (step.array) {
      if (n.kind != Kind::kArray || step.index < 0 ||
          step.index >= static_cast<int64_t>(n.children.size()))
        return -1;
      at = n.children[static_cast<size_t>(step.index)].second;
    } else {
      if (n.kind != Kind::kObject) return -1;
      int found = -1;
      for (const auto& [k, child] : n.children) {
        if (k == step.key) found = child;
      }
      if (found < 0) return -1;
      at = found;
    }
  }
  return at;
}

std::string JsonDoc::Render(int node) const {
  const Node& top = nodes_[node];
  if (top.kind == Kind::kString) return top.text;
  if (top.kind != Kind::kArray && top.kind != Kind::kObject) return top.text;

  // An explicit stack of (node, position among its members sorted for writing).
  struct Frame {
    int node;
    std::vector<std::pair<std::string_view, int>> members;
    size_t next = 0;
  };
  auto members_of = [this](int id) {
    const Node& n = nodes_[id];
    std::vector<std::pair<std::string_view, int>> m;
    m.reserve(n.children.size());
    if (n.kind == Kind::kArray) {
      for (const auto& c : n.children) m.emplace_back(std::string_view(), c.second);
      return m;
    }
    // Sorted by key bytes; a later duplicate replaces an earlier one.
    for (const auto& c : n.children) m.emplace_back(c.first, c.second);
    std::stable_sort(m.begin(), m.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string_view, int>> unique;
    for (const auto& e : m) {
      if (!unique.empty() && unique.back().first == e.first)
        unique.back() = e;
      else
        unique.push_back(e);
    }
    return unique;
  };
  std::string out;
  std::vector<Frame> stack;
  auto open = [&](int id) {
    out.push_back(nodes_[id].kind == Kind::kArray ? '[' : '{');
    stack.push_back(Frame{id, members_of(id)});
  };
  open(node);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool object = nodes_[f.node].kind == Kind::kObject;
    if (f.next == f.members.size()) {
      out.push_back(object ? '}' : ']');
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out.push_back(',');
    auto [k, child] = f.members[f.next++];
    if (object) {
      base::json::WriteString(out, k);
      out.push_back(':');
    }
    const Node& c = nodes_[child];
    switch (c.kind) {
      case Kind::kArray:
      case Kind::kObject:
        open(child);  // invalidates f
        break;
      case Kind::kString:
        base::json::WriteString(out, c.text);
        break;
      default:
        out += c.text;
    }
  }
  return out;
}

namespace {

// A decimal integer with an optional sign and leading zeros, within int64.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<int64_t> ParseInteger(std::string_view s) { return ParseDecimal(s); }

std::optional<std::vector<PathStep>> ParsePath(std::string_view path) {
  std::string_view p = base::TrimSpace(path);
  if (!p.empty() && p.front() == '$') p.remove_prefix(1);
  if (!p.empty() && p.front() == '.') p.remove_prefix(1);
  std::vector<PathStep> steps;
  if (p.empty()) return steps;
  while (true) {
    size_t dot = p.find('.');
    std::string_view seg = p.substr(0, dot);
    if (seg.empty()) return std::nullopt;
    size_t bracket = seg.find('[');
    std::string_view key = seg.substr(0, bracket);
    if (!key.empty()) steps.push_back(PathStep{std::string(key), 0, false});
    seg.remove_prefix(key.size());
    while (!seg.empty()) {
      if (seg.front() != '[') return std::nullopt;
      size_t close = seg.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      auto n = ParseDecimal(seg.substr(1, close - 1));
      if (!n || *n < 0) return std::nullopt;
      steps.push_back(PathStep{"", *n, true});
      seg.remove_prefix(close + 1);
    }
    if (dot == std::string_view::npos) break;
    p.remove_prefix(dot + 1);
  }
  return steps;
}

}  // namespace vantrell::domain::uptime
