#pragma once

/** A stream of one or more channels from one sample rate to another, as the rate bridge uses it; the
    channels of a frame lie side by side (interleaved). Output frame j is the input's signal at the time of
    input frame j * inputRate / outputRate: a converter makes up for the length of its filter by holding its
    output back until the input it needs has come, and never shifts the signal in time. Which outputs a
    stretch of input completes depends on the stream alone, not on how it is cut into calls, so the bridge
    can work out its latency once by feeding single frames.

    The bridge's converter is ZitaConverter; the rate benchmark puts other libraries behind the same
    interface to measure them on the same bridge. */
class RateConverter
{
  public:
    virtual ~RateConverter();

    /** Audio thread: takes all count input frames and writes every output frame they complete, at most
        maxOutputs(count), to output; returns how many it wrote. Allocates, locks and logs nothing. */
    virtual int process(const float* input, int count, float* output) noexcept = 0;

    /** Any thread: the most output frames one call with count input frames writes. */
    virtual int maxOutputs(int count) const noexcept = 0;

    /** Off the audio thread: back to the state it was made in, so that the same input gives the same
        output again. */
    virtual void reset() = 0;
};
