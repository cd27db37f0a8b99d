#include <cstdio>

int main() {
  std::puts("nerovix");
  return 0;
}
