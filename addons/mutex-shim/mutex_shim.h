#ifndef NORVO_MUTEX_SHIM_H
#define NORVO_MUTEX_SHIM_H

/* Four plain functions over POSIX mutexes for programs that lock through these names. The caller
 * owns the mutex object and its storage; every function forwards to its POSIX call and returns
 * that call's result unchanged (0 on success, an errno value otherwise). Thread rules are the
 * POSIX ones: any thread may call them, within what POSIX allows for the mutex's state. */

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises *mutex with the default attributes (pthread_mutex_init with no attribute object). */
int mutex_init(pthread_mutex_t *mutex);

/* Locks *mutex, blocking until it is free (pthread_mutex_lock). */
int mutex_lock(pthread_mutex_t *mutex);

/* Unlocks *mutex (pthread_mutex_unlock). */
int mutex_unlock(pthread_mutex_t *mutex);

/* Destroys *mutex; its storage stays the caller's (pthread_mutex_destroy). */
int mutex_cleanup(pthread_mutex_t *mutex);

#ifdef __cplusplus
}
#endif

#endif
