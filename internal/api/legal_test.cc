#include "internal/api/legal.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace vantrell::api {
namespace {

TEST(ApiLegal, TheAgreementHasItsTitleAndTwelveSections) {
  std::istringstream in{std::string(LicenseAgreementText())};
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("# ", 0), 0u);
  EXPECT_NE(line.find("Vantrell"), std::string::npos);
  std::vector<std::string> sections;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) sections.push_back(line);
    EXPECT_EQ(line.rfind("# ", 0), std::string::npos) << "a second title: " << line;
  }
  const std::vector<std::string> want = {
      "## 1. Стороны и предмет соглашения",
      "## 2. Предоставляемые права",
      "## 3. Ограничения",
      "## 4. Допустимое использование",
      "## 5. Данные пользователя",
      "## 6. Корневой сертификат",
      "## 7. Компоненты с открытым исходным кодом",
      "## 8. Обновления",
      "## 9. Отказ от гарантий",
      "## 10. Ограничение ответственности",
      "## 11. Срок действия и прекращение",
      "## 12. Применимое право",
  };
  EXPECT_EQ(sections, want);
}

TEST(ApiLegal, TheNoticesListTheLibrariesOfTheBuildWithTheirTexts) {
  auto components = ThirdPartyComponents();
  ASSERT_TRUE(components) << components.error().Text();
  std::set<std::string> names;
  const std::set<std::string> usages = {"Ядро приложения", "Интерфейс приложения",
                                        "Среда выполнения и стандартная библиотека ядра",
                                        "Часть путей значков интерфейса основана на этом наборе"};
  for (const Component& c : *components) {
    names.insert(c.name);
    EXPECT_FALSE(c.version.empty()) << c.name;
    EXPECT_FALSE(c.license.empty()) << c.name;
    EXPECT_TRUE(usages.contains(c.usage)) << c.name << ": " << c.usage;
    ASSERT_FALSE(c.texts.empty()) << c.name;
    for (const LicenseText& t : c.texts) {
      EXPECT_FALSE(t.file.empty()) << c.name;
      EXPECT_GT(t.text.size(), 100u) << c.name << " " << t.file;
    }
  }
  for (const char* lib : {"Boost", "{fmt}", "OpenSSL", "SQLite", "RE2", "zlib"}) {
    EXPECT_TRUE(names.contains(lib)) << lib;
  }
  auto sqlite = std::find_if(components->begin(), components->end(),
                             [](const Component& c) { return c.name == "SQLite"; });
  ASSERT_NE(sqlite, components->end());
  EXPECT_NE(sqlite->texts[0].text.find("May you do good and not evil."), std::string::npos);
}

TEST(ApiLegal, DecodingFollowsTheReaderRules) {
  auto empty = DecodeComponents(R"({"components": null, "other": 1})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto one = DecodeComponents(R"({"components": [{"name": "a", "texts": null}]})");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE((*one)[0].texts.empty());
  auto bad = DecodeComponents(R"({"components": [{"name": 5}]})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "поле «components[0].name»: неверный тип (ожидается строка, получено целое число)");
}

}  // namespace
}  // namespace vantrell::api
