// Files read and written whole, as every tool does it: a read stops past a bound, so an
// endless or huge input (a device, a link to /dev/zero) costs no more than the bound;
// a write goes to a new temporary beside the file and is renamed into place only
// complete, so a failed write leaves the old file as it was and nothing else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads all of `path` when it holds at most `limit` bytes; false with a one-line
// problem ("cannot read 'PATH': REASON", "'PATH' is larger than WHAT may be (N bytes at
// most)") when it is unreadable, a folder, or larger (content then holds the first
// limit + 1 bytes, for telling what kind of file it is). `what` names the kind of file.
// With regularOnly anything but a regular file (a FIFO, a device) is refused, and its
// open never waits for a writer.
bool readBoundedFile(const std::string& path, size_t limit, const char* what,
                     std::vector<uint8_t>& content, std::string& problem,
                     bool regularOnly = false);

// Replaces `path` (through a link, the file it names) or creates it. A character device
// or a pipe is written as a stream (-o /dev/stdout); a folder or another special file is
// refused. The temporary is made with O_CREAT|O_EXCL|O_NOFOLLOW, so a link planted at
// its name is never followed, and it is removed when a signal ends the tool. False with
// a one-line problem ("cannot write 'PATH': REASON").
bool writeFileWhole(const std::string& path, const void* data, size_t size, std::string& problem);

// "1,234,567": the byte counts of messages.
std::string withThousands(size_t value);
