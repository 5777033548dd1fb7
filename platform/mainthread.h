// The main thread's queue of posted steps. Worker threads post steps here
// (TThread::Synchronize and TThread::Queue); the thread that owns the user
// interface serves them from its loop: the GTK form host from a GLib source,
// the console front-end and tests from their own loops.
#pragma once

#include <chrono>
#include <functional>

namespace MainThread {

// Makes the calling thread the main thread. The process's first thread is
// the main thread until another binds itself.
void Bind();
bool IsCurrent();

// Posts a step without waiting for it.
void Post(std::function<void()> step);

// Main thread only: runs every step posted so far; true when any ran.
bool ServePending();

// Main thread only: waits until a step is posted, Wake is called, or the
// timeout passes, then serves the posted steps.
void WaitAndServe(std::chrono::milliseconds timeout);

// Wakes a main thread that waits in WaitAndServe (a thread ended, say).
void Wake();

// Called (from any thread) after each Post, so a GUI loop can schedule
// ServePending; set once by the loop that serves the queue.
void SetWakeupHook(std::function<void()> hook);

}  // namespace MainThread
