// A stand-in for a new launcher in the self-update tests: a real program of
// this platform (a launcher replaces itself with nothing else) that records
// in its folder that it was started.
#include <cstdio>

int main() {
  std::FILE* file = std::fopen("started.txt", "w");
  if (!file) return 1;
  std::fputs("started\n", file);
  return std::fclose(file) == 0 ? 0 : 1;
}
