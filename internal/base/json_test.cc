#include "internal/base/json.h"
#include "internal/base/json_unique.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>

namespace vantrell::base::json {
namespace {

Value MustParse(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().Text());
  return v ? *v : Value();
}

std::string ParseError(std::string_view text) {
  auto v = Parse(text);
  if (v) return "(parsed)";
  return v.error().Text();
}

// ------------------------------------------------------------------------------------
// Writer

TEST(JsonWriteTest, FileConventions) {
  Object o;
  o["name"] = "<a&b>";
  EXPECT_EQ(Write(o), "{\n  \"name\": \"\\u003ca\\u0026b\\u003e\"\n}");
  o["s"] = "\u2028";
  EXPECT_EQ(Write(o), "{\n  \"name\": \"\\u003ca\\u0026b\\u003e\",\n  \"s\": \"\\u2028\"\n}");
}

TEST(JsonWriteTest, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"\"q\" \\", R"("\"q\" \\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"<script>&amp;</script>", R"("\u003cscript\u003e\u0026amp;\u003c/script\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"Привет, 世界 😀", "\"Привет, 世界 😀\""},
      // Invalid UTF-8: each bad byte becomes one \ufffd.
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},                      // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong "/"
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80x\xe2\x80\xa8", R"("\ufffdx\u2028")"},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteString(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(Write(Value(c.in)), c.out);
  }
}

TEST(JsonWriteTest, NestingAndEmptyContainers) {
  Value v = MustParse(R"({"a":[1,{"b":[]},{}],"c":{"d":null,"e":[true,false]},"f":"x"})");
  EXPECT_EQ(Write(v), R"({
  "a": [
    1,
    {
      "b": []
    },
    {}
  ],
  "c": {
    "d": null,
    "e": [
      true,
      false
    ]
  },
  "f": "x"
})");
  EXPECT_EQ(Write(v, Indent::kNone),
            R"({"a":[1,{"b":[]},{}],"c":{"d":null,"e":[true,false]},"f":"x"})");
  EXPECT_EQ(Write(Object()), "{}");
  EXPECT_EQ(Write(Array()), "[]");
  EXPECT_EQ(Write(Value("x")), R"("x")");
}

TEST(JsonWriteTest, KeysInInsertionOrderAndEscaped) {
  Object o;
  o["z"] = 1;
  o["a<"] = 2;
  o["m"] = 3;
  EXPECT_EQ(Write(o, Indent::kNone), R"({"z":1,"a\u003c":2,"m":3})");
}

TEST(JsonWriteTest, Numbers) {
  struct Case {
    Value v;
    std::string out;
  } cases[] = {
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {18446744073709551616.0, "18446744073709552000"},
      {-1.2345678901234567e20, "-123456789012345670000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e-7, "1e-7"},
      {1.2345e-10, "1.2345e-10"},
      {1e-6, "0.000001"},
      {-1.2345678e-6, "-0.0000012345678"},
      {9.99999e-7, "9.99999e-7"},
      {123456789.0, "123456789"},
      {8080.0, "8080"},
      {-0.0, "-0"},
      {0.0, "0"},
      {1.5e300, "1.5e+300"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {12.5, "12.5"},
      {1.0 / 3, "0.3333333333333333"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {int64_t{123456789}, "123456789"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(c.v), c.out);
    // Doubles read back to the same value.
    if (c.v.is_double() && std::isfinite(c.v.get_double())) {
      Value back = MustParse(c.out);
      double d = back.is_double() ? back.get_double() : back.to_number<double>();
      EXPECT_EQ(d, c.v.get_double()) << c.out;
    }
  }
}

// ------------------------------------------------------------------------------------
// Parser

TEST(JsonParseTest, NumberKinds) {
  struct Case {
    std::string text;
    boost::json::kind kind;
    std::string written;  // how the value is written back
  } cases[] = {
      {"0", boost::json::kind::int64, "0"},
      {"-0", boost::json::kind::int64, "0"},
      {"123456789", boost::json::kind::int64, "123456789"},
      {"-9223372036854775808", boost::json::kind::int64, "-9223372036854775808"},
      {"9223372036854775808", boost::json::kind::uint64, "9223372036854775808"},
      {"18446744073709551615", boost::json::kind::uint64, "18446744073709551615"},
      {"18446744073709551616", boost::json::kind::double_, "18446744073709552000"},
      {"-9223372036854775809", boost::json::kind::double_, "-9223372036854776000"},
      {"8080.0", boost::json::kind::double_, "8080"},
      {"1e4", boost::json::kind::double_, "10000"},
      {"1E+2", boost::json::kind::double_, "100"},
      {"-0.0", boost::json::kind::double_, "-0"},
      {"0.1", boost::json::kind::double_, "0.1"},
      {"1.5e300", boost::json::kind::double_, "1.5e+300"},
      {"1e-400", boost::json::kind::double_, "0"},
      {"-1e-400", boost::json::kind::double_, "-0"},
      {"0." + std::string(400, '0') + "1", boost::json::kind::double_, "0"},
      {"1" + std::string(400, '0') + "e-400", boost::json::kind::double_, "1"},
  };
  for (const auto& c : cases) {
    Value v = MustParse(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(Write(v), c.written) << c.text;
  }
}

TEST(JsonParseTest, Errors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "неверный JSON: неожиданный конец текста (позиция 0)"},
      {"  \n", "неверный JSON: неожиданный конец текста (позиция 3)"},
      {"[1] x", "неверный JSON: лишние данные после значения (позиция 4)"},
      {"{} {}", "неверный JSON: лишние данные после значения (позиция 3)"},
      {"[1,]", "неверный JSON: неожиданный символ «]» (позиция 3)"},
      {R"({"a":1,})", "неверный JSON: ожидался ключ в кавычках (позиция 7)"},
      {"[1 2]", "неверный JSON: ожидалась «,» или «]» (позиция 3)"},
      {R"({"a":1 "b":2})", "неверный JSON: ожидалась «,» или «}» (позиция 7)"},
      {R"({"a" 1})", "неверный JSON: ожидалось «:» после ключа (позиция 5)"},
      {"{1:2}", "неверный JSON: ожидался ключ в кавычках (позиция 1)"},
      {"[", "неверный JSON: неожиданный конец текста (позиция 1)"},
      {R"({"a":)", "неверный JSON: неожиданный конец текста (позиция 5)"},
      {"tru", "неверный JSON: неожиданный конец текста (позиция 3)"},
      {"nul1", "неверный JSON: неожиданный символ «1» (позиция 3)"},
      {"01", "неверный JSON: лишние данные после значения (позиция 1)"},
      {"1.", "неверный JSON: неверное число (позиция 2)"},
      {"-", "неверный JSON: неверное число (позиция 1)"},
      {"1e", "неверный JSON: неверное число (позиция 2)"},
      {"+1", "неверный JSON: неожиданный символ «+» (позиция 0)"},
      {"1e400", "неверный JSON: число вне диапазона (позиция 0)"},
      {"[-1e400]", "неверный JSON: число вне диапазона (позиция 1)"},
      {R"("abc)", "неверный JSON: незакрытая строка (позиция 4)"},
      {"\"a\x01\"", "неверный JSON: управляющий символ в строке (позиция 2)"},
      {"\"a\nb\"", "неверный JSON: управляющий символ в строке (позиция 2)"},
      {R"("\x")", "неверный JSON: неверная escape-последовательность (позиция 1)"},
      {R"("\u12")", "неверный JSON: неверная escape-последовательность (позиция 1)"},
      {"\"\\", "неверный JSON: незакрытая строка (позиция 2)"},
      {"\f1", "неверный JSON: неожиданный байт 0x0c (позиция 0)"},
      {"\xef\xbb\xbf{}", "неверный JSON: неожиданный байт 0xef (позиция 0)"},
      {"NaN", "неверный JSON: неожиданный символ «N» (позиция 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text;
  EXPECT_EQ(ParseError(std::string_view("[1]\0", 4)),
            "неверный JSON: лишние данные после значения (позиция 3)");
}

TEST(JsonParseTest, WhiteSpaceAroundTheValue) {
  EXPECT_EQ(Write(MustParse(" \t\r\n{ \"a\" :\n[ 1 , 2 ] }\n\n"), Indent::kNone), R"({"a":[1,2]})");
}

TEST(JsonParseTest, StringsEscapesAndInvalidUtf8) {
  struct Case {
    std::string text;
    std::string value;
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u4e16")", "Aé世"},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\uD83D\uDE00")", "😀"},
      {R"("\ud83d")", "\uFFFD"},
      {R"("\ud83dx")", "\uFFFDx"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80!\"", "\uFFFD\uFFFD\uFFFD!"},
      {"\"Привет \xc0\xaf\\n\"", "Привет \uFFFD\uFFFD\n"},
      {"\"\x7f\"", "\x7f"},
      {"\"тело \\\"запроса\\\"\\tконец\"", "тело \"запроса\"\tконец"},
      {"\"абв\xd0\"", "абв\uFFFD"},
      {"\"😀\xf0\x9f\x98\"", "😀\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    Value v = MustParse(c.text);
    ASSERT_TRUE(v.is_string()) << c.text;
    EXPECT_EQ(std::string_view(v.get_string()), c.value) << c.text;
  }
  // Keys are cleaned the same way.
  Value v = MustParse("{\"k\xff\":1}");
  EXPECT_EQ(Write(v, Indent::kNone), "{\"k\uFFFD\":1}");
  EXPECT_NE(v.get_object().if_contains("k\uFFFD"), nullptr);
}

// Long strings keep every byte, whichever path reads them: text in any script as it is,
// escapes and broken bytes around it cleaned as in short ones.
TEST(JsonParseTest, LongStringsByteForByte) {
  std::string plain;
  while (plain.size() < (size_t{1} << 20)) plain += "тело запроса 😀 body ";
  struct Case {
    std::string text;
    std::string value;
  } cases[] = {
      {"\"" + plain + "\"", plain},
      {"\"" + plain + "\\n" + plain + "\"", plain + "\n" + plain},
      {"\"" + plain + "\xff" + plain + "\\u0041\"", plain + "\uFFFD" + plain + "A"},
  };
  for (const auto& c : cases) {
    Value v = MustParse(c.text);
    ASSERT_TRUE(v.is_string());
    EXPECT_TRUE(std::string_view(v.get_string()) == c.value) << c.text.size();
  }
  // A plain string after one that needed cleaning, and one that never ends.
  Value both = MustParse("[\"\\\"" + plain + "\",\"" + plain + "\"]");
  ASSERT_EQ(both.get_array().size(), 2u);
  EXPECT_TRUE(std::string_view(both.get_array()[0].get_string()) == "\"" + plain);
  EXPECT_TRUE(std::string_view(both.get_array()[1].get_string()) == plain);
  EXPECT_FALSE(Parse("\"" + plain));
}

TEST(JsonParseTest, LastDuplicateKeyWins) {
  Value v = MustParse(R"({"a":1,"b":2,"a":{"x":3},"b":null,"a":4})");
  EXPECT_EQ(Write(v, Indent::kNone), R"({"a":4,"b":null})");
  Value nested = MustParse(R"([{"k":"first","k":"last"}])");
  EXPECT_EQ(Write(nested, Indent::kNone), R"([{"k":"last"}])");
}

TEST(JsonParseTest, UniqueKeysRefuseARepeatedKeyInOneObject) {
  // The same key in other objects, nested or beside, is no repetition.
  auto ok = ParseUniqueKeys(R"({"a":{"a":1,"b":[{"a":2},{"a":3}]},"b":{"a":4}})");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":1,"a":1})", "неверный JSON: ключ «a» повторяется (позиция 7)"},
      {R"({"a":{"x":1,"y":2,"x":3}})", "неверный JSON: ключ «x» повторяется (позиция 18)"},
      {R"([{"k":1},{"k":2,"\u006b":3}])", "неверный JSON: ключ «k» повторяется (позиция 16)"},
  };
  for (const Case& c : cases) {
    auto r = ParseUniqueKeys(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_TRUE(Parse(c.text).has_value()) << c.text;  // the default keeps the last
  }
}

TEST(JsonParseTest, NestingLimit) {
  auto arrays = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  auto objects = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(n, '}');
    return s;
  };
  for (const std::string& text : {arrays(10000), objects(10000)}) {
    auto v = Parse(text);
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    // The writer does not recurse either, and writes the same text back.
    EXPECT_EQ(Write(*v, Indent::kNone), text);
  }
  EXPECT_EQ(ParseError(arrays(10001)),
            "неверный JSON: вложенность глубже 10000 уровней (позиция 10000)");
  EXPECT_EQ(ParseError(objects(10001)),
            "неверный JSON: вложенность глубже 10000 уровней (позиция 50000)");
  // A deep text that breaks off fails cleanly.
  EXPECT_EQ(ParseError(std::string(10000, '[')),
            "неверный JSON: неожиданный конец текста (позиция 10000)");
}

// Parsing and writing keep their own stacks: 10000 levels fit in a thread with a 256 KiB
// stack (a recursive parser needs megabytes under the sanitizers). Destroying the value is
// Boost's own recursive code, so it happens on the test's main thread.
TEST(JsonParseTest, DeepNestingOnASmallStack) {
  struct Job {
    std::string text = std::string(10000, '[') + std::string(10000, ']');
    std::optional<Result<Value>> parsed;
    std::string written;
  } job;
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    j->parsed.emplace(Parse(j->text));
    if (*j->parsed) j->written = Write(**j->parsed, Indent::kNone);
    return nullptr;
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, +run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_TRUE(job.parsed && *job.parsed);
  EXPECT_EQ(job.written, job.text);
}

TEST(JsonParseTest, RoundTrip) {
  const std::string text = R"({
  "id": "0b9c",
  "list": [
    1,
    -2,
    3.25,
    "\u003c\u0026\u003e",
    null,
    {
      "deep": [
        []
      ]
    }
  ],
  "big": 18446744073709551615,
  "tiny": 1e-7,
  "text": "строка \"в кавычках\"\n\u2029"
})";
  EXPECT_EQ(Write(MustParse(text)), text);
}

// ------------------------------------------------------------------------------------
// Decoding onto records

struct Proxy {
  std::string host = "127.0.0.1";
  int32_t port = 8080;
  bool enabled = true;
  double ratio = 0.5;
  int64_t limit = -1;
  uint64_t size = 7;
  std::vector<std::string> hosts = {"default"};
  std::map<std::string, std::string> headers;
  std::map<std::string, bool> flags;
};

Status ReadProxy(const Value& v, Proxy& p, std::string path = "") {
  VT_ASSIGN_OR_RETURN(ObjectReader r, ObjectReader::Of(v, std::move(path)));
  VT_RETURN_IF_ERROR(r.Read("host", p.host));
  VT_RETURN_IF_ERROR(r.Read("port", p.port));
  VT_RETURN_IF_ERROR(r.Read("enabled", p.enabled));
  VT_RETURN_IF_ERROR(r.Read("ratio", p.ratio));
  VT_RETURN_IF_ERROR(r.Read("limit", p.limit));
  VT_RETURN_IF_ERROR(r.Read("size", p.size));
  VT_RETURN_IF_ERROR(r.Read("hosts", p.hosts));
  VT_RETURN_IF_ERROR(r.Read("headers", p.headers));
  VT_RETURN_IF_ERROR(r.Read("flags", p.flags));
  return Ok();
}

std::string DecodeError(std::string_view text) {
  Proxy p;
  Status s = ReadProxy(MustParse(text), p);
  return s ? "(ok)" : s.error().Text();
}

TEST(JsonReaderTest, MissingNullAndUnknownKeepDefaults) {
  for (std::string_view text :
       {"{}", "null",
        R"({"host":null,"port":null,"enabled":null,"ratio":null,"limit":null,)"
        R"("size":null,"hosts":null,"headers":null,"flags":null,"extra":[1,{}]})"}) {
    Proxy p;
    ASSERT_TRUE(ReadProxy(MustParse(text), p)) << text;
    EXPECT_EQ(p.host, "127.0.0.1");
    EXPECT_EQ(p.port, 8080);
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.ratio, 0.5);
    EXPECT_EQ(p.limit, -1);
    EXPECT_EQ(p.size, 7u);
    EXPECT_EQ(p.hosts, std::vector<std::string>{"default"});
  }
}

TEST(JsonReaderTest, ReadsValues) {
  Proxy p;
  ASSERT_TRUE(ReadProxy(MustParse(R"({"host":"h","port":65535,"enabled":false,"ratio":2,)"
                                  R"("limit":-9223372036854775808,"size":18446744073709551615,)"
                                  R"("hosts":["a",null,"c"],"headers":{"B":"2","A":"1"},)"
                                  R"("flags":{"x":true,"y":null}})"),
                        p));
  EXPECT_EQ(p.host, "h");
  EXPECT_EQ(p.port, 65535);
  EXPECT_FALSE(p.enabled);
  EXPECT_EQ(p.ratio, 2.0);
  EXPECT_EQ(p.limit, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(p.size, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(p.hosts, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(p.headers, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}));
  EXPECT_EQ(p.flags, (std::map<std::string, bool>{{"x", true}, {"y", false}}));
}

TEST(JsonReaderTest, WrongTypesAndRanges) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"port":"8080"})", "поле «port»: неверный тип (ожидается целое число, получена строка)"},
      {R"({"port":8080.0})",
       "поле «port»: неверный тип (ожидается целое число, получено число с плавающей точкой)"},
      {R"({"port":1e4})",
       "поле «port»: неверный тип (ожидается целое число, получено число с плавающей точкой)"},
      {R"({"port":2147483647})", "(ok)"},
      {R"({"port":-2147483648})", "(ok)"},
      {R"({"port":2147483648})", "поле «port»: число 2147483648 вне диапазона"},
      {R"({"port":-2147483649})", "поле «port»: число -2147483649 вне диапазона"},
      {R"({"port":70000000000})", "поле «port»: число 70000000000 вне диапазона"},
      {R"({"limit":9223372036854775808})", "поле «limit»: число 9223372036854775808 вне диапазона"},
      {R"({"limit":1e30})",
       "поле «limit»: неверный тип (ожидается целое число, получено число с плавающей точкой)"},
      {R"({"size":-1})", "поле «size»: число -1 вне диапазона"},
      {R"({"size":18446744073709551616})",
       "поле «size»: неверный тип (ожидается целое число, получено число с плавающей точкой)"},
      {R"({"host":8080})", "поле «host»: неверный тип (ожидается строка, получено целое число)"},
      {R"({"host":["a"]})", "поле «host»: неверный тип (ожидается строка, получен массив)"},
      {R"({"enabled":"true"})",
       "поле «enabled»: неверный тип (ожидается логическое значение, получена строка)"},
      {R"({"enabled":1})",
       "поле «enabled»: неверный тип (ожидается логическое значение, получено целое число)"},
      {R"({"ratio":"0.5"})", "поле «ratio»: неверный тип (ожидается число, получена строка)"},
      {R"({"ratio":true})",
       "поле «ratio»: неверный тип (ожидается число, получено логическое значение)"},
      {R"({"ratio":18446744073709551615})", "(ok)"},
      {R"({"hosts":"a"})", "поле «hosts»: неверный тип (ожидается массив, получена строка)"},
      {R"({"hosts":["a",{}]})", "поле «hosts[1]»: неверный тип (ожидается строка, получен объект)"},
      {R"({"headers":[]})", "поле «headers»: неверный тип (ожидается объект, получен массив)"},
      {R"({"headers":{"X-A":"1","X-B":2}})",
       "поле «headers.X-B»: неверный тип (ожидается строка, получено целое число)"},
      {R"({"flags":{"on":"yes"}})",
       "поле «flags.on»: неверный тип (ожидается логическое значение, получена строка)"},
      {R"([])", "неверный тип (ожидается объект, получен массив)"},
      {R"("x")", "неверный тип (ожидается объект, получена строка)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeError(c.text), c.error) << c.text;
}

TEST(JsonReaderTest, FailedReadLeavesTheFieldAlone) {
  Proxy p;
  EXPECT_FALSE(ReadProxy(MustParse(R"({"hosts":["a",1]})"), p));
  EXPECT_EQ(p.hosts, std::vector<std::string>{"default"});
  EXPECT_FALSE(ReadProxy(MustParse(R"({"port":3000000000})"), p));
  EXPECT_EQ(p.port, 8080);
}

TEST(JsonReaderTest, KeyMatching) {
  struct Case {
    std::string text;
    int32_t port;
  } cases[] = {
      {R"({"Port":1})", 1},
      {R"({"PORT":1})", 1},
      {R"({"port":1,"PORT":2})", 1},  // the exact key wins wherever it stands
      {R"({"PORT":2,"port":1})", 1},
      {R"({"PORT":2,"Port":3})", 2},           // else the first key equal ignoring case
      {R"({"pOrt":2,"Port":3,"pOrt":4})", 4},  // of the last duplicates
      {R"({"port ":2})", 8080},
      {R"({"prt":2})", 8080},
      {R"({"Port":null,"port":null})", 8080},
  };
  for (const auto& c : cases) {
    Proxy p;
    ASSERT_TRUE(ReadProxy(MustParse(c.text), p)) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
  }
  // Simple Unicode folding: KELVIN SIGN folds to "k"; Cyrillic folds too.
  Value v = MustParse("{\"\u212Aey\":\"kelvin\",\"ИМЯ\":\"x\"}");
  auto r = ObjectReader::Of(v);
  ASSERT_TRUE(r);
  ASSERT_NE(r->Find("key"), nullptr);
  EXPECT_EQ(std::string_view(r->Find("key")->get_string()), "kelvin");
  EXPECT_NE(r->Find("имя"), nullptr);
  EXPECT_EQ(r->Find("ke"), nullptr);
}

TEST(JsonReaderTest, NestedObjectsAndArrays) {
  Value v = MustParse(R"({"Proxy":{"port":"x"},"list":[{"port":1},{"port":true}],"none":null})");
  auto root = ObjectReader::Of(v, "settings");
  ASSERT_TRUE(root);
  auto proxy = root->Object("proxy");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->path(), "settings.proxy");
  int32_t port = 0;
  Status s = proxy->Read("port", port);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "поле «settings.proxy.port»: неверный тип (ожидается целое число, получена строка)");

  // An absent or null object reads as an object without fields.
  for (std::string_view key : {"none", "missing"}) {
    auto empty = root->Object(key);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Find("port"), nullptr);
    port = 5;
    EXPECT_TRUE(empty->Read("port", port));
    EXPECT_EQ(port, 5);
  }
  auto wrong = root->Object("list");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(),
            "поле «settings.list»: неверный тип (ожидается объект, получен массив)");

  bool present = true;
  auto none = root->Array("none", &present);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(present);
  auto list = root->Array("list", &present);
  ASSERT_TRUE(list);
  EXPECT_TRUE(present);
  ASSERT_EQ(list->size(), 2u);
  auto second = ObjectReader::Of(*(*list)[1], root->KeyPath("list") + "[1]");
  ASSERT_TRUE(second);
  s = second->Read("port", port);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(),
            "поле «settings.list[1].port»: неверный тип (ожидается целое число, получено "
            "логическое значение)");
  auto not_array = root->Array("proxy", &present);
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error().Text(),
            "поле «settings.proxy»: неверный тип (ожидается массив, получен объект)");
}

TEST(JsonReaderTest, SingleValueConversions) {
  EXPECT_EQ(AsString(Value("s"), "k").value(), "s");
  EXPECT_EQ(AsString(Value(nullptr), "k").value(), "");
  EXPECT_EQ(AsBool(Value(true), "k").value(), true);
  EXPECT_EQ(AsInt64(Value(uint64_t{5}), "k").value(), 5);
  EXPECT_EQ(AsDouble(Value(int64_t{-3}), "k").value(), -3.0);
  EXPECT_EQ(AsInt64(Value(1.0), "a[0]").error().Text(),
            "поле «a[0]»: неверный тип (ожидается целое число, получено число с плавающей "
            "точкой)");
  EXPECT_EQ(TypeError("x", Value(nullptr), "строка").Text(),
            "поле «x»: неверный тип (ожидается строка, получен null)");
}

}  // namespace
}  // namespace vantrell::base::json
