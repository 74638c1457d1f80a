// Plays a .nam file through the format's own library (built from the copy given as KORVALIN_PEER_SOURCE):
// the check that our reading of the format is right. It reads raw little-endian float32 mono input, loads
// the model as the library's players do (Reset at the rate and block size, which prewarms it on silence),
// optionally picks a size value first, and writes the output as raw float32.
//
//   korvalin_peer_render MODEL.nam INPUT.f32 OUTPUT.f32 [--size V] [--block N] [--fast-tanh] [--inline-gemm]
//
// --inline-gemm plays it with the library's build of hand-written small matrix products.
// tools/torch-reference/check_peer.py runs it over the fixtures and over any other files given.

#include "PeerModel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace
{
std::vector<float> readSamples(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(samples.size() * sizeof(float)),
              reinterpret_cast<char*>(samples.data()));
    return samples;
}

int usage()
{
    std::cerr << "usage: korvalin_peer_render MODEL.nam INPUT.f32 OUTPUT.f32 [--size V] [--block N] "
                 "[--fast-tanh] [--inline-gemm]\n";
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    std::optional<double> size;
    int block = 64;
    bool fastTanh = false;
    bool inlineGemm = false;
    for (int i = 4; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--size" && i + 1 < argc)
            size = std::strtod(argv[++i], nullptr);
        else if (option == "--block" && i + 1 < argc)
            block = std::atoi(argv[++i]);
        else if (option == "--fast-tanh")
            fastTanh = true;
        else if (option == "--inline-gemm")
            inlineGemm = true;
        else
            return usage();
    }
    try
    {
        const std::unique_ptr<PeerModel> model = (inlineGemm ? loadPeerInlineGemmBuild : loadPeerEigenBuild)(
            argv[1], block, size, fastTanh, false);
        std::vector<float> samples = readSamples(argv[2]);
        for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(block))
        {
            const int count =
                static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), samples.size() - at));
            model->process(samples.data() + at, count);
        }
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * sizeof(float)));
        std::printf("%s: %zu samples, settled on %d samples of silence\n", argv[1], samples.size(),
                    model->settleSamples());
        return out ? 0 : 1;
    }
    catch (const std::exception& error)
    {
        std::cerr << argv[1] << ": the library refuses it: " << error.what() << "\n";
        return 1;
    }
}
