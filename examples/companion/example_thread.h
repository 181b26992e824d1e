/* The one thing the example companion needs beyond C11 that not every platform has: a thread
 * (mingw-w64 and older MSVC lack C11's <threads.h>). The Windows API there, POSIX elsewhere. */
#ifndef EXAMPLE_THREAD_H
#define EXAMPLE_THREAD_H

#if defined(_WIN32)
#include <windows.h>
typedef HANDLE ExampleThreadHandle;
#else
#include <pthread.h>
typedef pthread_t ExampleThreadHandle;
#endif

typedef struct ExampleThread {
  void (*run)(void);
  ExampleThreadHandle handle;
} ExampleThread;

/* example_thread_start gives 1 when the thread runs, 0 when it could not be started. */
#if defined(_WIN32)
static DWORD WINAPI example_thread_entry(LPVOID thread) {
  ((ExampleThread*)thread)->run();
  return 0;
}
static int example_thread_start(ExampleThread* thread, void (*run)(void)) {
  thread->run = run;
  thread->handle = CreateThread(NULL, 0, example_thread_entry, thread, 0, NULL);
  return thread->handle != NULL;
}
static void example_thread_join(ExampleThread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
}
#else
static void* example_thread_entry(void* thread) {
  ((ExampleThread*)thread)->run();
  return NULL;
}
static int example_thread_start(ExampleThread* thread, void (*run)(void)) {
  thread->run = run;
  return pthread_create(&thread->handle, NULL, example_thread_entry, thread) == 0;
}
static void example_thread_join(ExampleThread* thread) { pthread_join(thread->handle, NULL); }
#endif

#endif /* EXAMPLE_THREAD_H */
