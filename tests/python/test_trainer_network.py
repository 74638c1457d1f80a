"""The trainer's network form and loss terms against plain formulas: a trained model answers silence
with silence from its first sample, the form converts to and from an ordinary model file's network
without changing what it plays, and the treble term sees fizz that the ESR would not."""

import unittest

import numpy as np
import torch

import trainer

RATE = 44100


def random_biases(net, seed):
    generator = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for module in net.modules():
            if isinstance(module, torch.nn.Conv1d) and module.bias.requires_grad:
                module.bias.copy_(torch.randn(module.bias.shape, generator=generator))
    return net


def plain_network(seed, size="standard"):
    """An ordinary network, every bias set, as a model file may hold it."""
    channels, dilations = trainer.SIZES[size]
    net = trainer.korvalin_net.WaveNet(trainer.ACTIVATION, 1, 1, channels, trainer.FILTER_WIDTH, dilations)
    generator = torch.Generator().manual_seed(seed)
    with torch.no_grad():
        for p in net.parameters():
            p.copy_(0.3 * torch.randn(p.shape, generator=generator))
    return net


def guitar_like(samples, seed=5):
    rng = np.random.default_rng(seed)
    t = np.arange(samples) / RATE
    return (0.5 * np.exp(-3 * t) * np.sin(2 * np.pi * 110 * t) + 0.05 * rng.standard_normal(samples)).astype(
        np.float32)


class TrainerNetwork(unittest.TestCase):
    def test_every_size_exports_a_network_that_plays_silence_for_silence_from_its_first_sample(self):
        for size in trainer.SIZES:
            with self.subTest(size=size):
                net = random_biases(trainer.new_network(3, size), 4).exported()
                silence = trainer.korvalin_net.run(net, np.zeros((1, 8192), np.float32))[0]
                self.assertLess(float(np.max(np.abs(silence))), 1e-6)

    def test_the_exported_network_plays_what_the_training_form_plays(self):
        net = random_biases(trainer.new_network(3), 4)
        x = guitar_like(6000)[None]
        with torch.no_grad():
            trained = net(torch.from_numpy(x)).numpy()[0]
        exported = trainer.korvalin_net.run(net.exported(), x)[0]
        np.testing.assert_allclose(exported, trained, atol=1e-5)

    def test_taking_a_model_keeps_what_it_plays_but_its_offset_on_silence(self):
        plain = plain_network(7)
        form = trainer.new_network(1)
        form.take(plain)
        x = guitar_like(8000)[None]
        before = trainer.korvalin_net.run(plain, x)[0]
        offset = trainer.korvalin_net.run(plain, np.zeros((1, 4096), np.float32))[0][-1]
        after = trainer.korvalin_net.run(form.exported(), x)[0]
        self.assertGreater(abs(offset), 1e-3)  # the plain network is far from silent on silence
        settled = slice(plain.receptive_field, None)  # both forget their differing starts by then
        np.testing.assert_allclose(after[settled], before[settled] - offset, atol=1e-4)

    def test_the_treble_term_sees_fizz_above_the_edge_down_to_seventy_db(self):
        t = torch.arange(4096) / RATE
        target = torch.sin(2 * np.pi * 1000 * t)[None, None]
        cases = [(-40.0, True), (-60.0, True), (-80.0, False)]
        for fizz_db, seen in cases:
            with self.subTest(fizz_db=fizz_db):
                output = target + 10 ** (fizz_db / 20) * torch.sin(2 * np.pi * 15000 * t)
                excess = float(trainer.treble_excess(output, target))
                self.assertEqual(excess > 0, seen, excess)
        # Error below the edge is the ESR's to see, not this term's.
        self.assertEqual(float(trainer.treble_excess(target * 1.1, target)), 0.0)


if __name__ == "__main__":
    unittest.main()
