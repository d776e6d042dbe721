/* Prints the version of the library it was linked with. */
#include <stdio.h>
#include <string.h>

#include <quorvel.h>

int main(void) {
  char version[32];
  strcpy(version, "unknown");
  if (QVL_QuorvelVersion(version) != QVL_OK) return 1;
  printf("%s\n", version);
  return 0;
}
