"""The trainer's network form and loss terms against plain formulas: a trained model answers silence
with silence from its first sample, the form converts to and from an ordinary model file's network
without changing what it plays, and the treble and bass terms see fizz and sub-bass that the ESR would
not."""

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

    def test_the_bass_term_reads_the_error_below_forty_hz_at_its_energy_and_little_above(self):
        t = torch.arange(4096, dtype=torch.float64) / RATE
        target = torch.tanh(4 * torch.sin(2 * np.pi * 110 * t)).float()[None, None]
        # (frequency of the error, the least and the most of its energy ratio read, in dB)
        cases = [(10.0, -2.0, 0.5), (20.0, -1.0, 0.5), (30.0, -1.0, 0.5), (60.0, -100.0, -25.0),
                 (110.0, -100.0, -55.0), (1000.0, -200.0, -80.0)]
        for frequency, least, most in cases:
            with self.subTest(frequency=frequency):
                error = 0.01 * torch.sin(2 * np.pi * frequency * t + 0.3).float()
                ratio = float(error.pow(2).mean() / target.pow(2).mean())
                read_db = 10 * np.log10(float(trainer.bass_error(target + error, target)) / ratio)
                self.assertTrue(least <= read_db <= most, read_db)

    def test_the_bass_term_sees_sub_bass_that_the_pre_emphasised_esr_drowns_in_a_leads_error(self):
        t = torch.arange(4096, dtype=torch.float64) / RATE
        target = torch.tanh(4 * torch.sin(2 * np.pi * 110 * t)).float()[None, None]
        mids = 0.2 * torch.sin(2 * np.pi * 1000 * t).float()  # 13 dB down, as a lead model's error
        sub_bass = 0.01 * torch.sin(2 * np.pi * 20 * t).float()  # 40 dB down, where a cabinet leaves 65
        loss = lambda output: float(trainer.loss_of(output, target, trainer.PRE_EMPHASIS, 0.0))
        self.assertLess(loss(target + mids + sub_bass) / loss(target + mids) - 1, 0.005)
        seen = float(trainer.bass_error(target + mids + sub_bass, target))
        self.assertGreater(seen / float(trainer.bass_error(target + mids, target)), 1e4)
        # A weight brings it to the ESR's scale, and it adds nothing when the weight is zero.
        self.assertGreater(float(trainer.loss_of(target + sub_bass, target, trainer.PRE_EMPHASIS, 0.0, 300.0)),
                           100 * loss(target + sub_bass))
        self.assertEqual(float(trainer.loss_of(target + sub_bass, target, trainer.PRE_EMPHASIS, 0.0, 0.0)),
                         loss(target + sub_bass))


if __name__ == "__main__":
    unittest.main()
