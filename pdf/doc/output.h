// The writer's output file: buffered, every write checked, and able to
// remove itself without ever touching a file it did not create.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace pdf {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates (or truncates) the file. Throws pdf::Error naming the path and
    // the system's reason when that fails.
    void Open(const std::string& path);

    bool IsOpen() const { return fd_ >= 0; }

    // Appends bytes; a failed or short write throws pdf::Error.
    void Write(std::string_view bytes);
    void Write(const std::uint8_t* data, size_t size)
    {
        Write(std::string_view(reinterpret_cast<const char*>(data), size));
    }

    // True while bytes already written can be changed in place: an open
    // regular file (a pipe cannot go back).
    bool CanOverwrite() const { return fd_ >= 0 && regular_; }
    // Replaces bytes written before at offset, in the buffer or in the file.
    // Throws pdf::Error when that fails or reaches past what was written.
    void Overwrite(std::int64_t offset, std::string_view bytes);

    // Bytes written so far (the position of the next byte).
    std::int64_t Position() const { return position_; }

    // Flushes and closes; errors of the last writes surface here. Once
    // closed, the file is no longer this object's: Discard leaves it alone.
    void Close();

    // Closes without reporting errors and deletes the file, but only while it
    // is unfinished and the path still names the regular file this object
    // created.
    void Discard();

    const std::string& Path() const { return path_; }

private:
    void Flush();

    int fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool regular_ = false;
    std::int64_t position_ = 0;
    std::vector<char> buffer_;
};

}  // namespace pdf
