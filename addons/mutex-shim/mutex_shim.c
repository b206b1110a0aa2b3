/*
 * Forwards each call straight to its pthread counterpart, adding no state, checks or translation
 * of error numbers.
 */
#include "addons/mutex-shim/mutex_shim.h"

int mutex_init(pthread_mutex_t *mutex) { return pthread_mutex_init(mutex, NULL); }

int mutex_lock(pthread_mutex_t *mutex) { return pthread_mutex_lock(mutex); }

int mutex_unlock(pthread_mutex_t *mutex) { return pthread_mutex_unlock(mutex); }

int mutex_cleanup(pthread_mutex_t *mutex) { return pthread_mutex_destroy(mutex); }
