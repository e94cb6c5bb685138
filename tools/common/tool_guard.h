// What every command-line tool needs so that nothing is left behind and nothing ends
// in an uncaught exception: one line and exit 1 when memory runs out, temporaries and
// children tidied away when a signal ends the tool, and temporary names that never
// follow a link planted in their place.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

constexpr int TOOL_EXIT_FAILED = 1;

// Installs the out-of-memory and uncaught-exception endings (one line "NAME: ...",
// exit 1) and the SIGINT, SIGTERM and SIGHUP handlers that remove what was registered
// below, then end the tool by the same signal. SIGPIPE and SIGXFSZ are ignored: a closed
// pipe or a file past the size limit is a failed write, reported as one.
void guardTool(const char* name);

// Registrations for the signal handlers; each returns a ticket for forgetting it, or
// -1 when the table is full (the caller then treats it as a failure of its own).
int removeOnSignal(const std::string& path);    // a file, unlinked
// An emptied folder, after the files; folders go latest registered first, so one made
// inside another goes before it.
int removeFolderOnSignal(const std::string& path);
int endOnSignal(pid_t child);                   // sent SIGTERM and waited for, first
void forgetOnSignal(int ticket);

// Blocks the three signals while a temporary is made and registered, so that it is
// never made and missed.
struct SignalsHeld {
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// The temporary name beside `final`: ".BASE.SUFFIX" in its folder, BASE cut short so
// that the name stays within a folder entry's 255 bytes however long the final one is.
std::string temporaryBeside(const std::string& final, const std::string& suffix);

// Creates a new temporary file beside `final` (O_CREAT|O_EXCL, so never through a link
// or over another file), registered for removal on a signal; the descriptor, or -1 with
// errno set. name and ticket tell what to move into place and forget afterwards.
int createTemporaryBeside(const std::string& final, std::string& name, int& ticket);

// Writes all of the bytes; false with errno set.
bool writeAll(int fd, const void* data, size_t size);

// The reason of an errno value for "cannot ...: REASON" messages.
std::string reasonOf(int error);
