// Writes the open-source notices document {"components": [...]} from a list that the build
// resolves (names, versions, licences and the licence files found on this machine).
//
//   vantrell-legal-gen LIST OUTPUT
//
// LIST lines, fields separated by tabs:
//   component NAME VERSION LICENSE USAGE
//   text LABEL file|comment PATH      (a licence text of the component above)
// "comment" keeps only the leading comment block of a source file.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/text.h"

namespace json = vantrell::base::json;

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

bool ReadWhole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// The leading "/* ... */" block up to its first line of stars.
std::string LeadingComment(const std::string& text) {
  std::istringstream in(text);
  std::string line, out;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      first = false;
      if (line.rfind("/*", 0) == 0) continue;
    }
    if (line.rfind("***", 0) == 0 || line.rfind("*/", 0) == 0) break;
    if (line.rfind("**", 0) == 0) line = line.substr(line.size() > 2 && line[2] == ' ' ? 3 : 2);
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "использование: vantrell-legal-gen LIST OUTPUT\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  if (!list) {
    std::fprintf(stderr, "vantrell-legal-gen: не прочитать %s\n", argv[1]);
    return 1;
  }
  json::Array components;
  std::string line;
  int problems = 0;
  while (std::getline(list, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = Split(line);
    if (f[0] == "component" && f.size() == 5) {
      json::Object c;
      c.emplace("name", f[1]);
      c.emplace("version", f[2]);
      c.emplace("license", f[3]);
      c.emplace("usage", f[4]);
      c.emplace("texts", json::Array());
      components.push_back(std::move(c));
    } else if (f[0] == "text" && f.size() == 4 && !components.empty()) {
      std::string text;
      if (!ReadWhole(f[3], &text)) {
        std::fprintf(stderr, "vantrell-legal-gen: нет файла лицензии %s\n", f[3].c_str());
        ++problems;
        continue;
      }
      if (f[2] == "comment") text = LeadingComment(text);
      json::Object t;
      t.emplace("file", f[1]);
      t.emplace("text", vantrell::base::ToValidUtf8(text));
      components.back().get_object()["texts"].get_array().push_back(std::move(t));
    } else {
      std::fprintf(stderr, "vantrell-legal-gen: неверная строка: %s\n", line.c_str());
      ++problems;
    }
  }
  if (problems != 0) return 1;
  json::Object doc;
  doc.emplace("components", std::move(components));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << json::Write(doc) << '\n';
  return out ? 0 : 1;
}
