#!/usr/bin/python3
"""Fits the rational tanh of the kernels (rationalTanh in source/engine/Kernels.cpp) and prints its
coefficients.

tanh(x) / x is fitted as P(z) / Q(z) in z = x^2, P of degree 6 and Q of degree 3 with Q(0) = 1, on
[0.001, 9.1] (where tanh rounds to 1 in floats at about 9.01), by Sanathanan-Koerner iterations of linear
least squares on the relative error, in z scaled to [0, 1] for conditioning. Its relative error in double
precision is about 2.4e-8, a fifth of a float's ulp; the float form in the kernels is within 6 ulp.
"""

import numpy as np

NUMERATOR, DENOMINATOR = 7, 4
LIMIT = 9.1


def fit():
    x = np.concatenate([np.linspace(1e-3, 1.0, 4000), np.linspace(1.0, LIMIT, 8000)])
    scale = LIMIT * LIMIT
    z = x * x / scale
    target = np.tanh(x) / x
    powers = np.stack([z ** i for i in range(NUMERATOR)], 1)
    later = np.stack([z ** j for j in range(1, DENOMINATOR)], 1)
    previous = np.ones_like(z)
    for _ in range(30):
        # target * Q - P = 0, weighed by 1 / (Q of the previous step * target): the relative error.
        weight = 1.0 / (previous * target)
        system = np.hstack([powers, -target[:, None] * later]) * weight[:, None]
        solution, *_ = np.linalg.lstsq(system, target * weight, rcond=None)
        p = solution[:NUMERATOR]
        q = np.concatenate([[1.0], solution[NUMERATOR:]])
        previous = np.polyval(q[::-1], z)
    error = np.max(np.abs(np.polyval(p[::-1], z) / previous / target - 1.0))
    return p / scale ** np.arange(NUMERATOR), q / scale ** np.arange(DENOMINATOR), error


def main():
    p, q, error = fit()
    print("relative error %.2g" % error)
    print("p: " + ", ".join("%.9ef" % value for value in p))
    print("q: " + ", ".join("%.9ef" % value for value in q))


if __name__ == "__main__":
    main()
