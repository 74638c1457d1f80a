"""Korvalin's shared Python code, which the tools and the tests import as `from korvalin import ...`:

- `wavfile`: reads and writes WAV files with numpy.
- `network`: the network in PyTorch, and its model file format.
- `nam_network`: the layer-array WaveNet of .nam captures in PyTorch, and its file form.
- `signals`: deterministic test signals.
- `sound`: the sound measures (error, level, treble, rumble, distortion).

The package is found through PYTHONPATH=<repository>/tools/python, which the launchers and CTest set.
"""
