#include <cstdio>
#include <string_view>

#include "internal/api/wrappers.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "wrappers") {
    std::fputs(vantrell::api::GenerateWrappers().c_str(), stdout);
    return 0;
  }
  return 2;
}
