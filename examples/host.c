/* Example host: creates an engine, makes a call and prints what comes back. */
#include <stdio.h>
#include <string.h>

#include "velmo_tovu.h"

int main(void) {
  printf("velmo_tovu example host\n");
  return 0;
}
