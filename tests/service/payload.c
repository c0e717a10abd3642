/* A tiny Windows program that stands in for a new version of the executable. */
#include <stdio.h>
int main(void) {
  puts(PAYLOAD_TEXT);
  return 0;
}
