/* A test program that crashes on purpose: it writes through a null pointer as its first act
   (one the compiler cannot see to be null, so that it is a real access violation). */
#include <stdint.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  int* nowhere = (int*)(uintptr_t)strtoul(argc > 1 ? argv[1] : "0", NULL, 16);
  *nowhere = 1;
  return 0;
}
