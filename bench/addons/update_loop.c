/* Baselines for the update benchmark: the same updates as the addon makes, straight on librrd.
 * For each of COUNT seconds from FIRST_TIME on, every FILE gets one update "<time>:<i % 100>",
 * each database strictly in time order. Prints the rate reached, in updates per second.
 *
 *   update_loop plain COUNT FIRST_TIME FILE...
 *       one thread updates every FILE in turn;
 *   update_loop handoff THREADS COUNT FIRST_TIME FILE
 *       the main thread hands each update to a pool of THREADS worker threads and waits for it
 *       to finish, the shape of one awaited call through a worker pool of that size;
 *   update_loop threads THREADS COUNT FIRST_TIME FILE...
 *       THREADS threads share the FILEs (thread t takes every THREADS-th file from t on) and each
 *       updates its own files in turn, the shape of many databases on a pool of THREADS.
 *
 * With UPDATE_DAEMON set to an rrdcached address, every update goes through that daemon as the
 * addon's do when given `daemon`: connect (librrd keeps the connection), then update. */
#define _POSIX_C_SOURCE 200809L
#include <rrd.h>
#include <rrd_client.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long count;
static long first_time;
static const char *daemon_address; /* NULL: straight on the files */

static double seconds_since(const struct timespec *begin) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - begin->tv_sec) + (double)(now.tv_nsec - begin->tv_nsec) / 1e9;
}

/* Update i of `file`; exits the program when librrd fails. */
static void update(const char *file, long i) {
  char values[64];
  snprintf(values, sizeof values, "%ld:%ld", first_time + i, i % 100);
  const char *list[] = {values};
  rrd_clear_error();
  if (daemon_address != NULL) rrdc_connect(daemon_address);
  if ((daemon_address != NULL ? rrdc_update(file, 1, list)
                              : rrd_updatex_r(file, NULL, 0, 1, list)) < 0) {
    fprintf(stderr, "update %ld of %s: %s\n", i, file, rrd_get_error());
    exit(1);
  }
}

static void plain(char **files, int file_count) {
  for (long i = 0; i < count; ++i)
    for (int f = 0; f < file_count; ++f) update(files[f], i);
}

/* One job slot between the main thread and the pool, guarded by `lock`. */
static struct {
  pthread_mutex_t lock;
  pthread_cond_t ready;  /* an update waits, or the pool stops */
  pthread_cond_t done;   /* the update is written */
  const char *file;
  long next;    /* the update waiting for a worker, -1 when none */
  int written;  /* set by the worker when the update is written */
  int stop;
} slot = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER,
          NULL, -1, 0, 0};

static void *handoff_worker(void *unused) {
  (void)unused;
  pthread_mutex_lock(&slot.lock);
  for (;;) {
    while (slot.next < 0 && !slot.stop) pthread_cond_wait(&slot.ready, &slot.lock);
    if (slot.stop) break;
    long i = slot.next;
    slot.next = -1;
    pthread_mutex_unlock(&slot.lock);
    update(slot.file, i);
    pthread_mutex_lock(&slot.lock);
    slot.written = 1;
    pthread_cond_signal(&slot.done);
  }
  pthread_mutex_unlock(&slot.lock);
  return NULL;
}

/* Hands each update to a pool of `worker_count` threads waiting on one condition variable (any
 * of them takes it, as in a worker pool) and waits until it is written. */
static void handoff(int worker_count, const char *file) {
  pthread_t *workers = calloc((size_t)worker_count, sizeof *workers);
  slot.file = file;
  for (int w = 0; w < worker_count; ++w) pthread_create(&workers[w], NULL, handoff_worker, NULL);
  for (long i = 0; i < count; ++i) {
    pthread_mutex_lock(&slot.lock);
    slot.written = 0;
    slot.next = i;
    pthread_cond_signal(&slot.ready);
    while (!slot.written) pthread_cond_wait(&slot.done, &slot.lock);
    pthread_mutex_unlock(&slot.lock);
  }
  pthread_mutex_lock(&slot.lock);
  slot.stop = 1;
  pthread_cond_broadcast(&slot.ready);
  pthread_mutex_unlock(&slot.lock);
  for (int w = 0; w < worker_count; ++w) pthread_join(workers[w], NULL);
  free(workers);
}

struct share {
  char **files;
  int file_count;
  int first;
  int stride;
};

static void *share_worker(void *argument) {
  const struct share *share = argument;
  for (long i = 0; i < count; ++i)
    for (int f = share->first; f < share->file_count; f += share->stride)
      update(share->files[f], i);
  return NULL;
}

static void threads(int thread_count, char **files, int file_count) {
  pthread_t *ids = calloc((size_t)thread_count, sizeof *ids);
  struct share *shares = calloc((size_t)thread_count, sizeof *shares);
  for (int t = 0; t < thread_count; ++t) {
    shares[t] = (struct share){files, file_count, t, thread_count};
    pthread_create(&ids[t], NULL, share_worker, &shares[t]);
  }
  for (int t = 0; t < thread_count; ++t) pthread_join(ids[t], NULL);
  free(shares);
  free(ids);
}

static int usage(const char *program) {
  fprintf(stderr,
          "usage: %s plain COUNT FIRST_TIME FILE...\n"
          "       %s handoff THREADS COUNT FIRST_TIME FILE\n"
          "       %s threads THREADS COUNT FIRST_TIME FILE...\n",
          program, program, program);
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 5) return usage(argv[0]);
  const char *mode = argv[1];
  int thread_count = 0;
  char **rest = argv + 2;
  if (strcmp(mode, "threads") == 0 || strcmp(mode, "handoff") == 0) {
    if (argc < 6) return usage(argv[0]);
    thread_count = atoi(*rest++);
    if (thread_count < 1) return usage(argv[0]);
  } else if (strcmp(mode, "plain") != 0) {
    return usage(argv[0]);
  }
  daemon_address = getenv("UPDATE_DAEMON");
  count = atol(rest[0]);
  first_time = atol(rest[1]);
  char **files = rest + 2;
  int file_count = (int)(argv + argc - files);
  if (strcmp(mode, "handoff") == 0 && file_count != 1) return usage(argv[0]);

  struct timespec begin;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  if (strcmp(mode, "handoff") == 0) {
    handoff(thread_count, files[0]);
  } else if (thread_count > 0) {
    threads(thread_count, files, file_count);
  } else {
    plain(files, file_count);
  }
  printf("%.1f\n", (double)count * file_count / seconds_since(&begin));
  return 0;
}
