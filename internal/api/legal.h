// The licence texts the program carries: the licence agreement (Russian Markdown) and the
// open-source notices {"components": [...]}, both embedded when the program is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vantrell::api {

struct LicenseText {
  std::string file;
  std::string text;
};

struct Component {
  std::string name;
  std::string version;
  std::string license;
  // "Ядро приложения", "Интерфейс приложения", "Среда выполнения и стандартная библиотека
  // ядра" or "Часть путей значков интерфейса основана на этом наборе".
  std::string usage;
  std::vector<LicenseText> texts;
};

std::string_view LicenseAgreementText();
// The embedded components document, decoded.
base::Result<std::vector<Component>> ThirdPartyComponents();
base::Result<std::vector<Component>> DecodeComponents(std::string_view document);

}  // namespace vantrell::api
