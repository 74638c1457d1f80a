#pragma once

/** Counts the allocations of a stretch of code on one thread, for tests that show that audio-thread code
    allocates nothing. Link the binary with korvalin_allocation_counter; it replaces operator new and wraps
    malloc. */
class AllocationCounter
{
  public:
    /** Starts counting from zero the allocations made on the calling thread. */
    static void start();

    /** Stops counting and returns how many allocations were made since start(). */
    static long stop();
};
