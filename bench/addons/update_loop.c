/* Baseline for the update benchmark: the same updates as the addon makes, in a plain C loop on
 * librrd in this one thread. For each of COUNT seconds from FIRST_TIME on, every FILE in turn
 * gets one update. Prints the rate reached, in updates per second.
 * usage: update_loop COUNT FIRST_TIME FILE... */
#define _POSIX_C_SOURCE 200809L
#include <rrd.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s COUNT FIRST_TIME FILE...\n", argv[0]);
    return 2;
  }
  long count = atol(argv[1]);
  long first = atol(argv[2]);
  char **files = argv + 3;
  int file_count = argc - 3;
  struct timespec begin, end;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  for (long i = 0; i < count; ++i) {
    char values[64];
    snprintf(values, sizeof values, "%ld:%ld", first + i, i % 100);
    const char *list[] = {values};
    for (int f = 0; f < file_count; ++f) {
      rrd_clear_error();
      if (rrd_updatex_r(files[f], NULL, 0, 1, list) < 0) {
        fprintf(stderr, "update %ld of %s: %s\n", i, files[f], rrd_get_error());
        return 1;
      }
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - begin.tv_sec) + (double)(end.tv_nsec - begin.tv_nsec) / 1e9;
  printf("%.1f\n", (double)count * file_count / seconds);
  return 0;
}
