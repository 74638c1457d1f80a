#pragma once

/** While one lives, whatever the process writes to its standard output and error, from any thread and by
    any means, goes to /dev/null; then both are as they were. For a plug-in's own notes, which are not the
    tool's to print. Made and destroyed on the tool's main thread. */
class SilencedOutput
{
  public:
    SilencedOutput();
    ~SilencedOutput();
    SilencedOutput(const SilencedOutput&) = delete;
    SilencedOutput& operator=(const SilencedOutput&) = delete;

  private:
    int savedOutput = -1;
    int savedError = -1;
};
