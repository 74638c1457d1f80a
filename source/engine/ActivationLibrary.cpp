/*
 * Turns activation names into function pointers taken from a KernelSet. Two separate,
 * case-sensitive vocabularies exist: "tanh" belongs to getActivation, "Tanh" to the capture
 * lookups. An unknown name throws from the two activation getters, while getGate answers it with
 * null.
 */
#include "ActivationLibrary.h"

#include <cstring>
#include <stdexcept>

namespace
{
// Gives "linear" a callable function, so callers need no special case for it.
void leaveUnchanged(float*, std::size_t, std::size_t) {}
} // namespace

ActivationFunction ActivationLibrary::getActivation(const std::string& name)
{
    return getActivation(name, KernelSet::native());
}

ActivationFunction ActivationLibrary::getActivation(const std::string& name, const KernelSet& kernels)
{
    if (name == "tanh")
        return kernels.tanh;
    if (name == "sigmoid")
        return kernels.sigmoid;
    if (name == "relu")
        return kernels.relu;
    if (name == "softsign")
        return kernels.softsign;
    if (name == "linear")
        return leaveUnchanged;
    if (name == "gated")
        return kernels.gated;
    if (name == "softgated")
        return kernels.softgated;
    throw std::invalid_argument("Received unkown activation name.");
}

GateFunction ActivationLibrary::getGate(const std::string& name, const KernelSet& kernels)
{
    if (name == "gated")
        return kernels.gatedInto;
    if (name == "softgated")
        return kernels.softgatedInto;
    // Null also for valid ungated names such as "tanh", so test the result before calling it.
    return nullptr;
}

bool ActivationLibrary::isGated(const std::string& name)
{
    // Keep these names in step with getGate, which returns a function for the same two.
    return name == "gated" || name == "softgated";
}

namespace
{
ActivationFunction findCaptureActivation(const std::string& name, const KernelSet& kernels)
{
    if (name == "Tanh")
        return kernels.tanh;
    if (name == "Hardtanh")
        return kernels.hardtanh;
    if (name == "ReLU")
        return kernels.relu;
    if (name == "LeakyReLU")
        return kernels.leakyRelu;
    if (name == "Sigmoid")
        return kernels.sigmoid;
    return nullptr;
}
} // namespace

bool ActivationLibrary::knowsCaptureActivation(const std::string& name)
{
    // The kernel is only compared with null, never run, so the baseline set serves to test the
    // name.
    return findCaptureActivation(name, KernelSet::baseline()) != nullptr;
}

ActivationFunction ActivationLibrary::getCaptureActivation(const std::string& name, const KernelSet& kernels)
{
    if (const ActivationFunction function = findCaptureActivation(name, kernels); function != nullptr)
        return function;
    throw std::invalid_argument("the activation \"" + name + "\" is not one the engine computes");
}

bool ActivationLibrary::sigmoidOutrunsTanh(const KernelSet& kernels)
{
    // Decided by the set's name alone, with nothing timed: a set under another name gives false.
    return std::strcmp(kernels.name, "avx2") == 0;
}
