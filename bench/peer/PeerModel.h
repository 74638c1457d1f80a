#pragma once

#include <memory>
#include <optional>
#include <string>

// The factories are all that the library's shared objects show; everything else in them stays hidden.
#define KORVALIN_PEER_API __attribute__((visibility("default")))

/** A model loaded by the .nam format's own library, mono in and mono out, behind an interface that names
    none of the library's types, so that only PeerModel.cpp is compiled against its headers. */
class PeerModel
{
  public:
    virtual ~PeerModel() = default;

    /** numSamples (at most the maxBlock it was loaded for) in place. */
    virtual void process(float* samples, int numSamples) = 0;

    /** The library's prewarm length of the model it plays. */
    virtual int settleSamples() const = 0;
};

/** Loads a file (or, with asText, a file's text) as the library's players do: picks the size value when one
    is given, then resets for the file's rate (48 kHz when it states none) and blocks of up to maxBlock
    samples, which settles the model on silence. fastTanh switches the library's rational tanh on for every
    model (its benchmark's default). Throws what the library throws. One factory per build of the library:
    with Eigen's matrix products, and with its own hand-written small ones (NAM_USE_INLINE_GEMM), which are
    faster for narrow networks and slower for wide ones. */
KORVALIN_PEER_API std::unique_ptr<PeerModel> loadPeerEigenBuild(const std::string& file, int maxBlock,
                                                                std::optional<double> size, bool fastTanh,
                                                                bool asText = false);
KORVALIN_PEER_API std::unique_ptr<PeerModel> loadPeerInlineGemmBuild(const std::string& file, int maxBlock,
                                                                     std::optional<double> size,
                                                                     bool fastTanh, bool asText = false);
