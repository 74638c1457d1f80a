#pragma once

/** Counts the allocations of a stretch of code, for tests that show that audio-thread code allocates
    nothing. Link the binary with korvalin_allocation_counter; it replaces operator new and wraps malloc. */
class AllocationCounter
{
  public:
    /** Starts counting from zero. */
    static void start();

    /** Stops counting and returns how many allocations were made since start(). */
    static long stop();
};
