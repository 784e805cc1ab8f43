#include "internal/proxy/response_head.h"

#include <cstring>
#include <vector>

namespace vantrell::proxy {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// "HTTP/1.x DDD" at the start of a strict status line, the space after it included.
bool StrictStatusStart(std::string_view line) {
  return line.size() >= 13 && line.substr(0, 7) == "HTTP/1." &&
         (line[7] == '0' || line[7] == '1') && line[8] == ' ' && IsDigit(line[9]) &&
         IsDigit(line[10]) && IsDigit(line[11]) && line[12] == ' ';
}

}  // namespace

size_t FindResponseHeadEnd(std::string_view bytes, size_t from) {
  // A blank line follows an LF: "\n\n" or "\n\r\n". The search backs up so that an end split
  // between two reads is found.
  size_t at = from >= 2 ? from - 2 : 0;
  for (;;) {
    if (at >= bytes.size()) return std::string_view::npos;
    const void* hit = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    if (hit == nullptr) return std::string_view::npos;
    size_t lf = static_cast<size_t>(static_cast<const char*>(hit) - bytes.data());
    if (lf + 1 < bytes.size() && bytes[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < bytes.size() && bytes[lf + 1] == '\r' && bytes[lf + 2] == '\n') return lf + 3;
    at = lf + 1;
  }
}

bool IsStrictResponseHead(std::string_view head) {
  bool first = true;
  while (!head.empty()) {
    size_t lf = head.find('\n');
    if (lf == std::string_view::npos || lf == 0 || head[lf - 1] != '\r') return false;
    std::string_view line = head.substr(0, lf - 1);
    head.remove_prefix(lf + 1);
    if (line.find('\r') != std::string_view::npos) return false;
    if (first) {
      if (!StrictStatusStart(line)) return false;
      first = false;
      continue;
    }
    if (line.empty()) return head.empty();
    if (IsBlank(line.front())) return false;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || IsBlank(line[colon - 1])) return false;
  }
  return false;
}

std::optional<std::string> StrictResponseHead(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return std::nullopt;
  // The lines, without their ends; a CR inside a line is taken as a space.
  std::vector<std::string> lines;
  while (!head.empty()) {
    size_t lf = head.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    std::string line(head.substr(0, lf));
    head.remove_prefix(lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line) {
      if (c == '\r') c = ' ';
    }
    lines.push_back(std::move(line));
  }
  if (lines.size() < 2 || !lines.back().empty()) return std::nullopt;
  lines.pop_back();

  // The status line: HTTP-version, one or more spaces, three digits, then the end or a space
  // and the reason. The version's name is matched as curl matches it, without regard to case.
  std::string_view status = lines.front();
  if (status.size() < 12) return std::nullopt;
  std::string_view name = status.substr(0, 5);
  for (size_t i = 0; i < name.size(); ++i) {
    if ((name[i] | (i < 4 ? 0x20 : 0)) != "http/"[i]) return std::nullopt;
  }
  if (status.substr(5, 2) != "1." || (status[7] != '0' && status[7] != '1')) return std::nullopt;
  size_t at = 8;
  if (status[at] != ' ') return std::nullopt;
  while (at < status.size() && status[at] == ' ') ++at;
  if (at + 3 > status.size() || !IsDigit(status[at]) || !IsDigit(status[at + 1]) ||
      !IsDigit(status[at + 2])) {
    return std::nullopt;
  }
  std::string_view code = status.substr(at, 3);
  std::string_view rest = status.substr(at + 3);
  if (!rest.empty() && !IsBlank(rest.front())) return std::nullopt;
  std::string out = "HTTP/1.";
  out += status[7];
  out += ' ';
  out += code;
  out += ' ';
  out += TrimBlanks(rest);
  out += "\r\n";

  // The fields, each "Name: value" once folded lines have joined it.
  std::string field;
  auto flush = [&out, &field] {
    if (field.empty()) return;
    out += field;
    out += "\r\n";
    field.clear();
  };
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && IsBlank(line.front())) {
      if (field.empty()) return std::nullopt;  // nothing to continue
      std::string_view more = TrimBlanks(line);
      if (!more.empty()) {
        if (field.back() != ' ') field += ' ';
        field += more;
      }
      continue;
    }
    flush();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view fname = TrimBlanks(line.substr(0, colon));
    if (fname.empty()) return std::nullopt;
    field.assign(fname);
    field += ": ";
    field += TrimBlanks(line.substr(colon + 1));
    if (field.back() == ' ') field.pop_back();  // an empty value
  }
  flush();
  out += "\r\n";
  return out;
}

}  // namespace vantrell::proxy
