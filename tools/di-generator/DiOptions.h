#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** What korvalin-di was asked to write, read from its command line. */
class DiOptions
{
  public:
    /** Reads the arguments after the program name; returns a one-line reason when they are not usable,
        an empty string when they are. */
    static std::string parse(const std::vector<std::string>& arguments, DiOptions& options);

    /** The usage text printed for --help. */
    static std::string usage();

    bool help = false;
    std::uint32_t seed = 1;
    std::size_t samples = 0;
    std::string output;
    std::optional<int> note; // a single plucked note instead of the material
};
