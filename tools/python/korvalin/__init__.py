"""Korvalin's shared Python code, which the tools and the tests import as `from korvalin import ...`:

- `audiofile`: reads audio files (WAV, RF64, AIFF, FLAC) and writes WAV files, through libsndfile.
- `network`: the network in PyTorch, and its model file format.
- `nam_network`: the layer-array WaveNet of .nam captures in PyTorch, and its file form.
- `signals`: deterministic test signals.
- `sound`: the sound measures (error, level, treble, rumble, offset, distortion).

The package is found through PYTHONPATH=<repository>/tools/python, which the launchers and CTest set.
"""
