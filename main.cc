// Vantrell: the entry point.
#include <cstdio>

int main() {
  std::puts("Vantrell");
  return 0;
}
