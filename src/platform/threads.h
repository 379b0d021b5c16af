// Starting threads, sleeping, and knowing which thread is the main (window) thread.
#pragma once

// Start a detached thread running fn(arg); no handle is kept. False when it could not start.
bool startThread(void (*fn)(void*), void* arg);

// Sleep for `ms` milliseconds; 0 only yields the processor.
void sleepMs(int ms);
// Sleep for `us` microseconds (the paced loops wait for the next tick with this).
void sleepUs(int us);

// Number of processors the process may run on (at least 1).
int processorCount();

// The thread that calls this becomes the main thread (windows, drawing). Called once, first
// thing at start-up; until then every thread counts as the main thread.
void markMainThread();
bool isMainThread();
