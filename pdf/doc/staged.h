// A file written under a temporary name beside its destination and moved
// over it only when complete, so that a failed or interrupted write never
// costs the file that was there before.
#pragma once

#include <string>

namespace pdf {

class TStagedFile {
public:
    // Reserves a private temporary file in the destination's folder. A
    // destination that is a symbolic link to a regular file stands for that
    // file. Throws pdf::Error when the destination exists and is no regular
    // file (a folder, a device, a pipe, a socket, a broken link) or the
    // folder cannot be written.
    explicit TStagedFile(const std::string& destination);
    ~TStagedFile();  // removes the temporary file unless committed
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // Where to write.
    const std::string& Path() const { return temp_; }
    // The file Commit replaces (the link's target for a link).
    const std::string& Destination() const { return destination_; }
    // Gives the file the permissions a new file gets and renames it over
    // the destination.
    void Commit();

private:
    std::string destination_;
    std::string temp_;
    bool committed_ = false;
};

// What the path is when it exists and is not a regular file ("a folder",
// "a device", "a named pipe", "a socket", "a broken symbolic link"); empty
// for a regular file (also through links) and for nothing at all.
std::string NotARegularFile(const std::string& path);

}  // namespace pdf
