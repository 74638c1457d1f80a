"""Korvalin's shared Python code, which the tools and the tests import as `from korvalin import ...`:

- `audiofile`: reads audio files (WAV, RF64, AIFF, FLAC) and writes WAV files, through libsndfile.
- `layer_arrays`: the layer-array WaveNet in PyTorch in its general (.nam A2) form, of which the next two
  are special cases.
- `network`: the network in PyTorch, and its model file format.
- `nam_network`: the layer-array WaveNet of A1 .nam captures in PyTorch, and its file form.
- `nam_models`: the .nam format's LSTM, ConvNet, Linear and SlimmableContainer in PyTorch.
- `nam_file`: reads a .nam file of any version and architecture the format's library plays.
- `signals`: deterministic test signals.
- `sound`: the sound measures (error, level, treble, rumble, offset, distortion).
- `rates`: models that pass their input through, an offline rate converter, and renders at any rate.

The package is found through PYTHONPATH=<repository>/tools/python, which the launchers and CTest set.
"""
