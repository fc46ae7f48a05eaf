#!/usr/bin/python3
"""Fixtures of the structure-scene program's tests (structure/nembralt/tests/fixtures/).

cpellipse.txt: the ellipsoid scale for probabilities 0.01..0.999, the radius (in units of the standard
deviation) of the ellipsoid that holds probability p of a trivariate normal distribution:
sqrt(scipy.stats.chi2.ppf(p, 3)).
"""
import os

import numpy as np
from scipy.stats import chi2

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "structure", "nembralt", "tests", "fixtures")


def cpellipse():
    ps = list(np.round(np.arange(0.01, 0.99, 0.01), 4)) + [0.99, 0.995, 0.999]
    with open(os.path.join(OUT, "cpellipse.txt"), "w") as f:
        for p in ps:
            f.write(f"{p:.4f} {np.sqrt(chi2.ppf(p, 3)):.6f}\n")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    cpellipse()
