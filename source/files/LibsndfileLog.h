#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

/** What libsndfile's log says about a file it opened or refused, for the facts its interface does not
    give: the sizes a header claimed beyond what the file holds (libsndfile reads what is there and notes
    the claim), and the rate and frame count of a header it refused as incomplete. The log keeps the first
    2,048 characters libsndfile wrote; a fact written after them is not found, and reading goes on without
    it. Any thread, for its own file; the log of a refused open is libsndfile's one for the process. */
class LibsndfileLog
{
  public:
    /** The log of file, or of the last open that failed when file is null. */
    explicit LibsndfileLog(sf_private_tag* file);

    /** One line for each count of frames that the header gave and libsndfile did not read, in words
        that follow "<path>: " ("its 'data' chunk says 2147483640 frames, but the file holds 4410:
        reading 4410"). frames: what libsndfile reads; frameBytes: the bytes of one frame. */
    std::vector<std::string> claimsNotRead(std::int64_t frames, int frameBytes) const;

    /** The last complaint libsndfile's log makes (its lines that start with "***"), without the stars:
        "Chunk size 4294967040 > file length 8936. Exiting parser". Empty when it makes none. */
    std::string lastComplaint() const;

    /** libsndfile's reason for the last failure on file, or of the last open when file is null, in
        words that follow "cannot read <path>: " (without its "Error : " and its full stop). */
    static std::string reason(sf_private_tag* file);
    /** The same for an error number that libsndfile returned. */
    static std::string reason(int error);

    /** The sample rate and frame count of a header that libsndfile refused as incomplete, as it read
        them: nothing when the log does not end in its summary of them. */
    std::optional<std::int64_t> refusedRate() const;
    std::optional<std::int64_t> refusedFrames() const;

  private:
    static std::string words(const char* text);
    std::optional<std::int64_t> refused(const std::string& label) const;

    std::string text;
};
