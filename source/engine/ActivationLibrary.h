#pragma once

#include "KernelSet.h"

#include <string>

/** The engine's activation functions, looked up by their names in model files. Holds no state. */
class ActivationLibrary
{
  public:
    /** Any thread: the function named `name` ("tanh", "sigmoid", "relu", "softsign", "linear", "gated" or
        "softgated", matched exactly) in the CPU's native kernel set. Throws for any other name
        std::invalid_argument("Received unkown activation name."). */
    static ActivationFunction getActivation(const std::string& name);

    /** Any thread: the function of `name` in the given kernel set; throws as above. */
    static ActivationFunction getActivation(const std::string& name, const KernelSet& kernels);

    /** Any thread: for a gated name, its function in the given kernel set in the form that writes to
        another block; null for every other name. */
    static GateFunction getGate(const std::string& name, const KernelSet& kernels);

    /** Any thread: whether `name` consumes two channels for each one it produces ("gated", "softgated"). */
    static bool isGated(const std::string& name);

    /** Any thread: whether the engine computes the activation that captured amps' layer arrays name `name`
        (matched exactly, as the files spell them: "Tanh", "Hardtanh", "ReLU", "LeakyReLU" with the slope
       0.01, "Sigmoid"). */
    static bool knowsCaptureActivation(const std::string& name);

    /** Any thread: the activation of captured amps named `name`, in the given kernel set. Throws
        std::invalid_argument naming it for a name knowsCaptureActivation refuses. */
    static ActivationFunction getCaptureActivation(const std::string& name, const KernelSet& kernels);

    /** Any thread: whether the set's sigmoid runs clearly faster than its tanh, so that a network gains by
        computing tanh(z) as 2 sigmoid(2 z) - 1 with the affine parts folded into its weights. So for the AVX2
        set, whose 8-lane tanhf from glibc runs at 0.55x its sigmoid; the AVX-512 and baseline sets run both
        at the same rate. */
    static bool sigmoidOutrunsTanh(const KernelSet& kernels);
};
