#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/** A file opened for reading only when it is a regular file, for the model and audio files a user hands
    the plug-in or a tool. A FIFO, a device, a socket or a folder is refused without being waited on: the
    path's type is looked at before it is opened (a FIFO with no writer would block the open, a device
    would stream without end), the open itself does not block, and the opened descriptor is looked at
    again in case the path was swapped in between. Any thread; one object is used by one thread. */
class RegularFile
{
  public:
    enum class Refusal
    {
        none,
        cannotOpen, // missing, not permitted, or any other failure of the system's calls
        notRegular, // a FIFO, a device, a socket or a folder
    };

    /** Opens path for reading, or says why not (see refusal() and reason()). Never throws for the file. */
    explicit RegularFile(const std::string& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    Refusal refusal() const { return refusal_; }

    /** Why it is not open, in words that follow "cannot read <path>: ": "it is a FIFO, not a regular
        file", or the system's reason ("No such file or directory"). Empty when it is open. */
    const std::string& reason() const { return reason_; }

    /** The open descriptor, which stays this object's: it is closed with it. */
    int descriptor() const { return descriptor_; }

    /** The file's size in bytes when it was opened. */
    std::int64_t size() const { return size_; }

    /** Reads up to size bytes from the current position, going on after an interrupted read: the bytes
        read, 0 at the end of the file, or -1 when the system cannot read it. */
    std::int64_t read(void* destination, std::size_t size);

    /** Appends what is left of the file to bytes, but never more than limit + 1 bytes, whatever the
        file's size says: a file of more than limit bytes reads as limit + 1 of them, which the caller
        refuses as too large. False when the system cannot read it. */
    bool readAll(std::string& bytes, std::int64_t limit);

  private:
    void refuse(Refusal refusal, std::string reason);

    int descriptor_ = -1;
    std::int64_t size_ = 0;
    Refusal refusal_ = Refusal::none;
    std::string reason_;
};
