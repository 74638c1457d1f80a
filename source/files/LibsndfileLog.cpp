#include "LibsndfileLog.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
{
// The whole number at the start of text (after spaces), and the rest of text after it.
std::optional<std::int64_t> leadingNumber(const char* text, const char** rest)
{
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text)
        return std::nullopt;
    *rest = end;
    return static_cast<std::int64_t>(value);
}

bool startsWith(const std::string& text, const char* start)
{
    return text.rfind(start, 0) == 0;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        const auto start = line.find_first_not_of(' ');
        all.push_back(start == std::string::npos ? std::string() : line.substr(start));
    }
    return all;
}

std::string frameClaim(const std::string& chunk, std::int64_t claimed, const std::string& held,
                       std::int64_t frames)
{
    return "its " + chunk + " says " + std::to_string(claimed) + " frames, but " + held + " holds " +
           std::to_string(frames) + ": reading " + std::to_string(frames);
}
} // namespace

LibsndfileLog::LibsndfileLog(sf_private_tag* file)
{
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    text = log;
}

std::vector<std::string> LibsndfileLog::claimsNotRead(std::int64_t frames, int frameBytes) const
{
    std::vector<std::string> claims;
    for (const auto& line : lines(text))
    {
        const char* rest = nullptr;
        long long claimed = 0;
        // A WAV data size beyond the end: "data : 4294967280 (should be 8820)".
        if (startsWith(line, "data : "))
        {
            const auto bytes = leadingNumber(line.c_str() + 7, &rest);
            if (bytes && startsWith(rest, " (should be ") && frameBytes > 0)
                claims.push_back(frameClaim("'data' chunk", *bytes / frameBytes, "the file", frames));
        }
        // An AIFF frame count other than the sound data's (the line goes on to give that).
        else if (std::sscanf(line.c_str(), "*** Frame count read from 'COMM' chunk (%lld)", &claimed) == 1)
            claims.push_back(frameClaim("'COMM' chunk", claimed, "its 'SSND' chunk", frames));
        // An RF64 frame count other than the data's.
        else if (startsWith(line, "*** Calculated frame count ") &&
                 std::sscanf(line.c_str(),
                             "*** Calculated frame count %*d does not match value from 'ds64' "
                             "chunk of %lld",
                             &claimed) == 1)
            claims.push_back(frameClaim("'ds64' chunk", claimed, "its data", frames));
        // A recording that was never finished: its header says no data, the data runs to the end.
        else if (startsWith(line, "*** Looks like a WAV file which wasn't closed properly"))
            claims.push_back("its header says it holds no frames, as a recording that was never finished "
                             "leaves it, but the file holds " +
                             std::to_string(frames) + ": reading " + std::to_string(frames));
    }
    return claims;
}

std::string LibsndfileLog::lastComplaint() const
{
    std::string complaint;
    for (const auto& line : lines(text))
        if (startsWith(line, "***"))
            complaint = line.substr(std::min(line.size(), line.find_first_not_of("* ")));
    if (!complaint.empty() && complaint.back() == '.')
        complaint.pop_back();
    return complaint;
}

std::string LibsndfileLog::reason(sf_private_tag* file)
{
    return words(sf_strerror(file));
}

std::string LibsndfileLog::reason(int error)
{
    return words(sf_error_number(error));
}

std::string LibsndfileLog::words(const char* text)
{
    std::string reason = text == nullptr ? "libsndfile gives no reason" : text;
    for (const char* label : {"Error : ", "System error : "})
        if (startsWith(reason, label))
            reason.erase(0, std::char_traits<char>::length(label));
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason;
}

std::optional<std::int64_t> LibsndfileLog::refusedRate() const
{
    return refused("Sample rate :");
}

std::optional<std::int64_t> LibsndfileLog::refusedFrames() const
{
    return refused("Frames      :");
}

// The summary that libsndfile writes before it refuses a header as incomplete: a line of dashes, then
// " Sample rate :   -1", " Frames      :   8" and the other fields.
std::optional<std::int64_t> LibsndfileLog::refused(const std::string& label) const
{
    const std::string rule = "---------------------------------\n";
    const auto start = text.find(rule);
    if (start == std::string::npos)
        return std::nullopt;
    for (const auto& line : lines(text.substr(start + rule.size())))
        if (startsWith(line, label.c_str()))
        {
            const char* rest = nullptr;
            return leadingNumber(line.c_str() + label.size(), &rest);
        }
    return std::nullopt;
}
