#include "internal/platform/curl/words.h"

#include "internal/base/text.h"

namespace vantrell::platform::curl {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code point (as its bytes) starting at `pos`; an invalid byte is taken as it is, so that
// nothing the user pasted is lost.
std::string_view RuneAt(std::string_view s, size_t pos) {
  size_t width = base::DecodeRune(s, pos, nullptr);
  return s.substr(pos, width == 0 ? 1 : width);
}

// Reads "…" starting after the opening quote; `pos` ends after the closing one.
bool DoubleQuoted(std::string_view s, size_t& pos, std::string& word) {
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < s.size()) {
      char next = s[pos + 1];
      if (next == '\n') {
        pos += 2;
        continue;
      }
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        word.push_back(next);
        pos += 2;
        continue;
      }
    }
    std::string_view rune = RuneAt(s, pos);
    word.append(rune);
    pos += rune.size();
  }
  return false;
}

// Reads up to `max` hexadecimal digits at `pos`; 0 when there are none.
uint32_t HexDigits(std::string_view s, size_t& pos, int max) {
  uint32_t value = 0;
  for (int i = 0; i < max && pos < s.size(); ++i) {
    int d = HexValue(s[pos]);
    if (d < 0) break;
    value = value * 16 + static_cast<uint32_t>(d);
    ++pos;
  }
  return value;
}

// The control character of "\cX": X's upper-case letter less 0x40, "?" giving DEL.
char ControlOf(char c) {
  if (c == '?') return '\x7f';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return static_cast<char>(c & 0x1f);
}

// Reads $'…' starting after the opening quote, as bash does; `pos` ends after the closing one.
// A zero byte ends the text there, as in bash, whose strings cannot hold one: the rest up to
// the closing quote is read and dropped, and `cut` is set.
bool AnsiQuoted(std::string_view s, size_t& pos, std::string& word, bool& cut) {
  bool ended = false;
  auto put = [&](char c) {
    if (c == '\0') ended = cut = true;
    if (!ended) word.push_back(c);
  };
  while (pos < s.size()) {
    char c = s[pos];
    if (c == '\'') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      std::string_view rune = RuneAt(s, pos);
      if (!ended) word.append(rune);
      pos += rune.size();
      continue;
    }
    ++pos;
    if (pos >= s.size()) return false;
    char e = s[pos++];
    switch (e) {
      case 'a':
        put('\a');
        break;
      case 'b':
        put('\b');
        break;
      case 'e':
      case 'E':
        put('\x1b');
        break;
      case 'f':
        put('\f');
        break;
      case 'n':
        put('\n');
        break;
      case 'r':
        put('\r');
        break;
      case 't':
        put('\t');
        break;
      case 'v':
        put('\v');
        break;
      case '\\':
      case '\'':
      case '"':
      case '?':
        put(e);
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // One to three octal digits, the first already read; bash keeps the low byte.
        unsigned value = static_cast<unsigned>(e - '0');
        for (int i = 1; i < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++i) {
          value = value * 8 + static_cast<unsigned>(s[pos++] - '0');
        }
        put(static_cast<char>(value & 0xff));
        break;
      }
      case 'x': {
        // One raw byte, which need not be valid UTF-8 on its own; without a digit bash keeps
        // the text as written.
        size_t before = pos;
        uint32_t value = HexDigits(s, pos, 2);
        if (pos == before) {
          put('\\');
          put('x');
        } else {
          put(static_cast<char>(value));
        }
        break;
      }
      case 'u':
      case 'U': {
        size_t before = pos;
        uint32_t value = HexDigits(s, pos, e == 'u' ? 4 : 8);
        if (pos == before) {
          put('\\');
          put(e);
        } else if (value == 0) {
          put('\0');
        } else if (!ended) {
          // A surrogate or a value past U+10FFFF has no UTF-8 form and becomes U+FFFD.
          base::AppendRune(word, static_cast<char32_t>(value));
        }
        break;
      }
      case 'c':
        if (pos < s.size()) {
          char x = s[pos++];
          // "\c\\" stands for the control character of a backslash.
          if (x == '\\' && pos < s.size() && s[pos] == '\\') ++pos;
          put(ControlOf(x));
        } else {
          put('\\');
          put('c');
        }
        break;
      default: {
        // Any other escape stays as written, backslash included.
        put('\\');
        --pos;
        std::string_view rune = RuneAt(s, pos);
        if (!ended) word.append(rune);
        pos += rune.size();
      }
    }
  }
  return false;
}

}  // namespace

base::Result<std::vector<std::string>> ShellWords(std::string_view s, bool* zero_cut) {
  bool cut = false;
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;  // a quoted empty text still makes a word
  size_t pos = 0;
  while (pos < s.size()) {
    char c = s[pos];
    if (IsBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      ++pos;
      continue;
    }
    if (c == '\\') {
      if (pos + 1 >= s.size()) {
        word.push_back('\\');
        in_word = true;
        ++pos;
        continue;
      }
      char next = s[pos + 1];
      // A line continuation joins the lines without ending the word.
      if (next == '\n') {
        pos += 2;
        continue;
      }
      if (next == '\r') {
        pos += (pos + 2 < s.size() && s[pos + 2] == '\n') ? 3 : 2;
        continue;
      }
      std::string_view rune = RuneAt(s, pos + 1);
      word.append(rune);
      in_word = true;
      pos += 1 + rune.size();
      continue;
    }
    if (c == '\'') {
      size_t end = s.find('\'', pos + 1);
      if (end == std::string_view::npos) return base::Fail(ErrCurlUnclosedQuote);
      word.append(s.substr(pos + 1, end - pos - 1));
      in_word = true;
      pos = end + 1;
      continue;
    }
    if (c == '$' && pos + 1 < s.size() && s[pos + 1] == '\'') {
      pos += 2;
      if (!AnsiQuoted(s, pos, word, cut)) return base::Fail(ErrCurlUnclosedQuote);
      in_word = true;
      continue;
    }
    if (c == '"') {
      ++pos;
      if (!DoubleQuoted(s, pos, word)) return base::Fail(ErrCurlUnclosedQuote);
      in_word = true;
      continue;
    }
    std::string_view rune = RuneAt(s, pos);
    word.append(rune);
    in_word = true;
    pos += rune.size();
  }
  if (in_word) words.push_back(std::move(word));
  if (zero_cut != nullptr) *zero_cut = cut;
  return words;
}

}  // namespace vantrell::platform::curl
