/* The "new version" that the end-to-end update test offers: a small program of its own. */
#include <stdio.h>
int main(void) {
  puts("Velmora, the next version");
  return 0;
}
